"""Relative links and anchors of Markdown pages: every link that names no
scheme must reach a file or folder of the repository, and every #anchor must
be a heading (or an explicit id) of the page it points into.

Anchors are made from headings as the usual Markdown renderers make them:
lower case, punctuation other than '-' and '_' dropped, each space a '-', and
a repeated anchor numbered -1, -2, ... Headings and links inside fenced code
blocks and code spans do not count.
"""
import os
import re
import sys

_FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
_HEADING = re.compile(r'^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$')
_CODE_SPAN = re.compile(r'(`+).*?\1')
# [text](target "title") and ![alt](target); the target may be in <...>.
_INLINE_LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^)\s]*)(?:\s+"[^"]*")?\s*\)')
_REFERENCE = re.compile(r'^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)')
_EXPLICIT_ID = re.compile(r'<a\s+(?:id|name)="([^"]+)"')
_SCHEME = re.compile(r'^[a-zA-Z][a-zA-Z0-9+.-]*:')


def _prose_lines(text):
    """(line number, line) of every line outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split('\n'), 1):
        match = _FENCE.match(line)
        if fence is None and match:
            fence = match.group(1)
        elif fence is not None and match and match.group(1)[0] == fence[0] \
                and len(match.group(1)) >= len(fence) and line.strip() == match.group(1):
            fence = None
        elif fence is None:
            yield number, line


def slug(heading):
    text = _CODE_SPAN.sub(lambda m: m.group(0).strip('`'), heading)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)  # a link's text only
    text = re.sub(r'<[^>]+>', '', text).strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(text):
    seen = {}
    found = set()
    for _, line in _prose_lines(text):
        found.update(_EXPLICIT_ID.findall(line))
        match = _HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f'{base}-{count}')
    return found


def links(text):
    """(line number, target) of every link of the page."""
    for number, line in _prose_lines(text):
        prose = _CODE_SPAN.sub('', line)
        reference = _REFERENCE.match(prose)
        if reference:
            yield number, reference.group(1).strip('<>')
            continue
        for match in _INLINE_LINK.finditer(prose):
            yield number, match.group(1).strip('<>')


def problems(page, root):
    """What is broken in the relative links of one page, one text each."""
    found = []
    with open(page, encoding='utf-8') as source:
        text = source.read()
    shown = os.path.relpath(page, root)
    for number, target in links(text):
        if not target or _SCHEME.match(target) or target.startswith('//'):
            continue
        path, _, anchor = target.partition('#')
        destination = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        where = f'{shown}:{number}: {target}'
        if os.path.relpath(destination, root).startswith('..'):
            found.append(f'{where}: leads out of the repository')
            continue
        if not os.path.exists(destination):
            found.append(f'{where}: no such file')
            continue
        if not anchor:
            continue
        if not destination.endswith('.md'):
            found.append(f'{where}: an anchor into a page that is no Markdown')
            continue
        with open(destination, encoding='utf-8') as linked:
            if anchor not in anchors(linked.read()):
                found.append(f'{where}: no heading gives the anchor #{anchor}')
    return found


def pages_of(root):
    """The README and every page of docs/."""
    docs = os.path.join(root, 'docs')
    return [os.path.join(root, 'README.md')] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith('.md'))


def main(argv):
    if len(argv) != 2:
        print('usage: doc_links.py ROOT  (checks ROOT/README.md and ROOT/docs/*.md)', file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    pages = pages_of(root)
    broken = [problem for page in pages for problem in problems(page, root)]
    for problem in broken:
        print(f'FAIL {problem}')
    print(f'{len(pages)} pages, {len(broken)} broken links')
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
