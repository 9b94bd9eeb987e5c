"""The link check on small pages: the links it must accept, and each kind of
broken link it must report."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_links  # noqa: E402

# A second page to link into, beside the page under test in docs/.
kOther = '''# Other page

## What is kept, and what is lost

### /create: create a coin

## Notes

## Notes

```sh
## Only a comment in a code block
```
'''

# (what, the page's text, the problem it must report or None)
kCases = [
    ('a file and a folder of the repository', '[other](other.md) and [the root](../)', None),
    ('an anchor of the same page', '# Top\n\nSee [top](#top).', None),
    ('punctuation dropped from a heading',
     '[kept](other.md#what-is-kept-and-what-is-lost) [create](other.md#create-create-a-coin)', None),
    ('a repeated heading numbered', '[second notes](other.md#notes-1)', None),
    ('an image and a link with a title', '![shot](other.md "a title") [x](<other.md>)', None),
    ('a reference definition', '[other][o]\n\n[o]: other.md#notes', None),
    ('links elsewhere and in code are not followed',
     '<https://example.org/x> [web](https://example.org/#nowhere) `[no](gone.md)`\n\n```\n[no](gone.md)\n```', None),
    ('a missing file', 'See [gone](gone.md).', 'no such file'),
    ('a missing file behind an anchor', '[gone](gone.md#top)', 'no such file'),
    ('a missing anchor', '[other](other.md#nowhere)', 'no heading gives the anchor #nowhere'),
    ('a missing anchor of the same page', '# Top\n\n[x](#bottom)', 'no heading gives the anchor #bottom'),
    ('a heading inside a code block gives no anchor', '[x](other.md#only-a-comment-in-a-code-block)',
     'no heading gives the anchor'),
    ('a third repeated heading that is not there', '[x](other.md#notes-2)', 'no heading gives the anchor'),
    ('a reference definition to a missing file', '[o][o]\n\n[o]: gone.md', 'no such file'),
    ('an anchor into a page that is no Markdown', '[x](data.txt#top)', 'no Markdown'),
    ('a link out of the repository', '[x](../../elsewhere.md)', 'leads out of the repository'),
]


class DocLinksTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as root:
            docs = os.path.join(root, 'docs')
            os.mkdir(docs)
            for name, text in (('other.md', kOther), ('data.txt', 'top\n')):
                with open(os.path.join(docs, name), 'w', encoding='utf-8') as page:
                    page.write(text)
            page_path = os.path.join(docs, 'page.md')
            for what, text, expected in kCases:
                with self.subTest(what):
                    with open(page_path, 'w', encoding='utf-8') as page:
                        page.write(text + '\n')
                    found = doc_links.problems(page_path, root)
                    if expected is None:
                        self.assertEqual(found, [])
                    else:
                        self.assertEqual(len(found), 1, found)
                        self.assertIn(expected, found[0])
                        self.assertTrue(found[0].startswith('docs/page.md:'), found[0])

    def test_pages_are_the_readme_and_docs(self):
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, 'docs'))
            for name in ('README.md', 'docs/b.md', 'docs/a.md', 'docs/openapi.yaml'):
                open(os.path.join(root, name), 'w').close()
            self.assertEqual([os.path.relpath(p, root) for p in doc_links.pages_of(root)],
                             ['README.md', 'docs/a.md', 'docs/b.md'])


if __name__ == '__main__':
    unittest.main()
