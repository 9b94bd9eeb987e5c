"""The market board in a real browser: starts the service and the board on loopback, drives the page in headless Chromium.

Usage: board_browser_test.py --market BINARY --board BINARY --screenshot PNG
Exits 0 when every check passed, 1 on the first failed check, 77 (skipped) when Chromium is not installed.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
EXIT_SKIPPED = 77

# Bounds generous enough for sanitizer builds on a loaded machine; waits poll and end as soon as their condition holds.
START_TIMEOUT = 30.0
PAGE_TIMEOUT = 20.0
PRICE_SHOWN_WITHIN = 2.0  # a purchase shows on the page within this many seconds
POLL_PAUSE = 0.05

SEEDED = {  # abbreviation: (price, stock)
    "CORV": (500, 40), "MAPLE": (320, 60), "ZINC": (150, 100), "OAK": (90, 80),
    "FERN": (240, 50), "QUILL": (610, 30), "BRASS": (75, 120), "TIDE": (410, 45),
    "OAK\u200b": (90, 80),  # a look-alike of OAK: a zero-width space after its name
}
NARROW_WIDTHS = (320, 360, 390)
PLAYER = ("trader", "s3cret & more=+%")
PUPIL = ("pupil", "p4ss w=rd&more")  # registers from the page
SMALLEST_LABEL_PX = 11  # the chart's labels are at least this tall on a phone
HEADER_GAP_PX = 4       # between two column headers at any width
LARGE_MARKET = 10_000


class CheckFailed(Exception):
    pass


def wait_until(condition, what, timeout=PAGE_TIMEOUT):
    """Polls condition() until it returns a true value, which is returned; fails with what after timeout seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = condition()
        except Exception as error:  # the page may be between two renders
            last = error
        else:
            if last:
                return last
        if time.monotonic() >= deadline:
            raise CheckFailed(f"{what} (not within {timeout:g} s; last seen: {last!r})")
        time.sleep(POLL_PAUSE)


def expect(condition, what):
    if not condition:
        raise CheckFailed(what)


class Process:
    """A child process, stopped by its PID only."""

    def __init__(self, argv, cwd, stdout):
        self.popen = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout)
        self.pid = self.popen.pid

    def signal(self, signo):
        if self.popen.poll() is None:
            os.kill(self.pid, signo)

    def stop(self):
        """Ends the process with SIGTERM (SIGKILL when it won't go) and returns its exit status."""
        if self.popen.poll() is None:
            os.kill(self.pid, signal.SIGCONT)
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait(timeout=20)
        if self.popen.stdout:
            self.popen.stdout.close()
        return self.popen.returncode


def listening_port(pid):
    """The port of a listening TCP socket of process pid, or None."""
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    for name in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    for table in ("tcp6", "tcp"):
        with open(f"/proc/{pid}/net/{table}") as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:
                    return int(fields[1].rsplit(":", 1)[1], 16)
    return None


def start_market(binary, workdir):
    market = Process([binary, "0"], workdir, subprocess.DEVNULL)
    market.port = wait_until(lambda: market.popen.poll() is None and listening_port(market.pid),
                             "the market listens", START_TIMEOUT)
    return market


def start_board(binary, market_port, workdir):
    board = Process([binary, "--port", "0", "--market", f"http://127.0.0.1:{market_port}"], workdir, subprocess.PIPE)
    ready, _, _ = select.select([board.popen.stdout], [], [], START_TIMEOUT)
    expect(ready, "the board prints its start line")
    line = board.popen.stdout.readline().decode()
    prefix = "corvane_board: serving the board on "
    expect(line.startswith(prefix), f"the board's start line (got {line!r})")
    board.url = line[len(prefix):].split()[0]
    return board


def market_call(market, path, **params):
    query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
    with urllib.request.urlopen(f"http://127.0.0.1:{market.port}{path}?{query}", timeout=10) as answer:
        return json.loads(answer.read())


def write_coin_file(directory, abrv, value, amount):
    with open(os.path.join(directory, abrv), "w") as coin:
        coin.write(f"{abrv}\n{value}\n{amount}\n{'0' * 16}\n1700000000\nseeded")


def open_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1600,1000", f"--user-data-dir={profile}",
                 # A name of another site that leads to the board, as DNS rebinding would make it.
                 "--host-resolver-rules=MAP rebound.example 127.0.0.1"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})  # where the page's policy violations show
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


class BoardPage:
    """What the test reads from and does on the page."""

    def __init__(self, driver):
        self.driver = driver

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def rows(self):
        """The coin rows shown: [(key, price text, change text, stock text)]."""
        return [tuple(cells) for cells in self.js(
            "return [...document.querySelectorAll('#coin-rows tr')].map(tr =>"
            " [tr.dataset.coin, ...[...tr.querySelectorAll('td.price .value, td.change, td.stock')].map(td => td.textContent)]);")]

    def names(self):
        return [row[0] for row in self.rows()]

    def price_of(self, name):
        for row in self.rows():
            if row[0] == name:
                return row[1]
        return None

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent;", element_id)

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return !e.hidden && e.offsetParent !== null;",
                       element_id)

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def type_into(self, element_id, text):
        field = self.driver.find_element("id", element_id)
        field.clear()
        field.send_keys(text)

    def filter(self, text):
        self.js("const f = document.getElementById('filter'); f.value = arguments[0];"
                " f.dispatchEvent(new Event('input'));", text)

    def order(self):
        """The sorted column and its order as the headers tell assistive technology: [key, aria-sort]."""
        return self.js("const th = document.querySelector('th[aria-sort]'); return th && [th.dataset.sortColumn, th.getAttribute('aria-sort')];")

    def sort_by(self, key, descending):
        want = [key, "descending" if descending else "ascending"]
        for _ in range(3):  # an inactive key starts in its own order; a second click turns it round
            if self.order() == want:
                return
            self.click(f"sort-{key}")
        raise CheckFailed(f"sorting by {key} {want[1]} (the headers say {self.order()})")

    def focused(self):
        """What has the keyboard's focus: the coin of a coin's button, else the element's id or tag."""
        return self.js("const e = document.activeElement; return e.dataset.choose ?? (e.id || e.tagName);")

    def movers(self):
        """The gainers' and losers' coins, or 'none yet'."""
        return self.js("return ['gainers', 'losers'].map(id => [...document.querySelectorAll(`#${id} li`)]"
                       ".map(li => li.querySelector('button')?.dataset.choose ?? li.textContent));")

    def top_of(self, selector):
        return self.js("return document.querySelector(arguments[0]).getBoundingClientRect().top;", selector)

    def shown_name(self, key):
        """The name as the row draws it."""
        return self.js("const tr = [...document.querySelectorAll('#coin-rows tr')].find(tr => tr.dataset.coin === arguments[0]);"
                       " return tr ? tr.querySelector('td.name .coin-name').textContent : null;", key)

    def chart_steps(self):
        """How many prices the chart's line holds (two corners a price), or None without a line."""
        points = self.js("const line = document.querySelector('#chart polyline'); return line && line.getAttribute('points');")
        return None if points is None else len(points.split()) // 2

    def fits(self):
        return self.js("return document.documentElement.scrollWidth <= window.innerWidth;")

    def emulate(self, **features):
        """Emulates media features, e.g. prefers_color_scheme="light"; none given: the browser's own again."""
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
            {"name": name.replace("_", "-"), "value": value} for name, value in features.items()]})

    def row_classes(self, name):
        return self.js("const tr = [...document.querySelectorAll('#coin-rows tr')].find(tr => tr.dataset.coin === arguments[0]);"
                       " return tr ? tr.className : null;", name)


def expected_order(prices, key, descending, first_prices):
    """The page's order: by key, ties by name A to Z (Python's sort keeps the name order of ties)."""
    by_name = sorted(prices)
    if key == "name":
        return sorted(by_name, reverse=descending)
    measure = {"price": lambda n: prices[n], "change": lambda n: prices[n] - first_prices[n]}[key]
    return sorted(by_name, key=measure, reverse=descending)


def trade_and_see(page, market, verb, abrv, amount):
    """Trades through the service, then waits for the page to show the coin's new price; returns it."""
    coin = market_call(market, f"/{verb}", abrv=abrv, username=PLAYER[0], password=PLAYER[1], amt=amount)
    expect("failure" not in coin, f"{verb} {amount} {abrv}: {coin}")
    price = f"{coin['Value']:,}"
    traded_at = time.monotonic()
    wait_until(lambda: page.price_of(abrv) == price, f"the page shows {abrv} at {price} after the {verb}",
               timeout=PRICE_SHOWN_WITHIN)
    return coin["Value"], time.monotonic() - traded_at


def check_screen_reader_names(page, traded):
    """The names a screen reader gives the table, its headers, a price line, the last move and the movers."""
    print("names for a screen reader: the table, its headers, price lines with their trend, the last move, the movers")
    find = lambda css: page.driver.find_element("css selector", css)
    expect(find("#coins").accessible_name.startswith("Coins of the market"), "the table has a name")
    headers = [find(f"#sort-{key}").accessible_name for key in ("name", "price", "change", "stock")]
    expect(headers == ["Coin", "Price", "Change", "Stock"], f"the headers are named by words, without arrows (got {headers})")
    clock = r"since \d\d:\d\d:\d\d"
    flat = next(name for name in page.names() if name != traded)
    for name, trend in ((traded, "up 10"), (flat, "no change")):
        line = find(f"#coin-rows tr[data-coin='{name}'] td.spark svg").accessible_name
        expect(re.fullmatch(rf"Price line of {name}: {trend} {clock}", line), f"{name}'s price line says its trend (got {line!r})")
    price = find(f"#coin-rows tr[data-coin='{traded}'] td.price").accessible_name
    expect(price.endswith("just moved up") and "▲" not in price, f"the last move is said in words (got {price!r})")
    movers = find("#movers")
    expect((movers.aria_role, movers.accessible_name) == ("region", "Biggest moves since the board started"),
           f"the gainers and losers are a named region (got {movers.aria_role!r}, {movers.accessible_name!r})")


def check_focus_kept(page, market, prices):
    """A coin reached by the keyboard keeps the focus while the table re-sorts around it; Enter then charts it."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    print("keyboard: the skip link goes to the table; a coin keeps the focus across three market changes; Enter charts it")
    driver = page.driver
    page.sort_by("change", True)
    driver.find_element("id", "skip").send_keys(Keys.ENTER)
    wait_until(lambda: page.focused() == "coins", "the skip link takes the focus to the table")
    target, mover = "MAPLE", "QUILL"  # neither traded yet; each trade of QUILL moves it across MAPLE
    for _ in range(40):
        if page.focused() == target:
            break
        ActionChains(driver).send_keys(Keys.TAB).perform()
    expect(page.focused() == target, f"Tab reaches {target}'s button (focus on {page.focused()})")
    for verb in ("buy", "sell", "buy"):
        before = page.names().index(mover) < page.names().index(target)
        prices[mover], _ = trade_and_see(page, market, verb, mover, 1)
        wait_until(lambda: (page.names().index(mover) < page.names().index(target)) != before,
                   f"{mover} moves across {target} in the table after the {verb}")
        expect(page.focused() == target, f"{target} keeps the focus while the table re-sorts (focus on {page.focused()})")
    ActionChains(driver).send_keys(Keys.ENTER).perform()
    wait_until(lambda: page.text("chart-title") == f"Price chart of {target}" and
               page.js("return location.hash;") == f"#coin={target}&sort=change-desc", f"Enter on {target} charts it")


def check_play_from_page(page, market, prices):
    """A player registers, buys two shares and sells one, all from the page as a person would."""
    print("a player registers, buys and sells from the page; the market's refusals show in its own words")
    page.type_into("player-name", PUPIL[0])
    page.type_into("player-password", PUPIL[1])
    page.click("log-in")
    wait_until(lambda: page.text("player-message-text") == "This user is not registered! Please use the registration request!"
               and page.shown("offer-register") and page.text("offer-name") == PUPIL[0],
               "log-in of an unknown player shows the market's words and offers registering")
    page.click("offer-register")
    wait_until(lambda: page.shown("wallet-view") and page.text("wallet-money") == "1,000" and page.shown("wallet-empty"),
               "the new player's wallet: 1,000 units of money and no shares")
    kept = page.js("return [document.getElementById('player-password').value, localStorage.length + sessionStorage.length,"
                   " document.cookie, location.href];")
    expect(kept[:3] == ["", 0, ""] and PUPIL[1] not in urllib.parse.unquote_plus(kept[3]),
           f"the password is kept in no field, storage, cookie or address (got {kept})")

    coin = "FERN"
    page.driver.find_element("css selector", f"#coin-rows tr[data-coin='{coin}'] td.stock").click()
    wait_until(lambda: page.text("trade-coin") == coin, "the trade form trades the coin chosen in the table")
    expect(page.js("return document.getElementById('trade-amount').value;") == "1", "the amount starts at 1")
    result = page.driver.find_element("id", "trade-result")
    expect(result.aria_role == "status", "each trade's result is said in a live region")
    money = 1000
    for verb, amount, held in (("buy", 2, 2), ("sell", 1, 1)):
        page.type_into("trade-amount", str(amount))
        page.click(f"trade-{verb}")
        prices[coin] += 10 * amount if verb == "buy" else -10 * amount
        money += -amount if verb == "buy" else amount
        said = f"{'Bought' if verb == 'buy' else 'Sold'} {amount} {coin} for {amount} units of money; its price is now {prices[coin]:,}."
        if amount == 1:
            said = said.replace("units", "unit")
        wait_until(lambda: page.text("trade-result") == said, f"the {verb} is said: {said!r}")
        wait_until(lambda: page.price_of(coin) == f"{prices[coin]:,}" and page.text("wallet-money") == f"{money:,}" and
                   page.js("return [...document.querySelectorAll('#wallet-rows tr')].map(tr => [tr.dataset.coin,"
                           " tr.querySelector('.shares').textContent]);") == [[coin, f"{held}"]],
                   f"after the {verb} the table shows {coin} at {prices[coin]} and the wallet {held} shares, {money} money")
    wallet = market_call(market, "/view_wallet", username=PUPIL[0], password=PUPIL[1])
    expect((wallet["Money"], wallet["Coins"]) == (money, {coin: 1}), f"the market agrees (got {wallet})")
    expect(page.text("wallet-value") == f"{prices[coin]:,}" and "1 unit of money" in page.text("wallet-view"),
           "the holdings' market value is their worth at the current price, money apart, with the market's rule of money")

    page.type_into("trade-amount", "100")
    page.click("trade-buy")
    wait_until(lambda: page.text("trade-result") == "You dont have enough money to buy that coin!",
               "a purchase beyond the money shows the market's refusal")
    expect(page.js("return document.getElementById('trade-result').children.length;") == 0, "the refusal is text only")
    page.click("log-out")
    wait_until(lambda: page.shown("player-form") and not page.shown("wallet-view") and
               page.js("return document.getElementById('player-password').value;") == "", "log out forgets the player")


def check_command_line(args):
    print("the command line: --help, and exit status 2 with the reason for a bad option or URL")
    for argv, status, stream, part in ((["--help"], 0, "stdout", "Usage: corvane_board [--port N]"),
                                       (["--port", "65536"], 2, "stderr", "from 0 to 65535"),
                                       (["--market", "https://127.0.0.1:6666"], 2, "stderr", "http://"),
                                       (["--frobnicate"], 2, "stderr", "unknown option '--frobnicate'")):
        run = subprocess.run([args.board, *argv], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=START_TIMEOUT)
        expect(run.returncode == status and part in getattr(run, stream),
               f"corvane_board {' '.join(argv)} exits {status} saying {part!r} (got {run.returncode}: "
               f"{run.stdout!r} {run.stderr!r})")


def check_classroom_market(args, driver, workdir):
    market = start_market(args.market, workdir)
    opening = dict(SEEDED)  # price and stock as the board opens
    board = None
    try:
        for abrv, (price, stock) in SEEDED.items():
            market_call(market, "/create", abrv=abrv, metadata="seeded", value=price, amt=stock)
        market_call(market, "/register_user", username=PLAYER[0], password=PLAYER[1])
        # Shares bought before the board opens can be sold while it watches, so a price falls below its first.
        opening["BRASS"] = (market_call(market, "/buy", abrv="BRASS", username=PLAYER[0], password=PLAYER[1],
                                       amt=6)["Value"], opening["BRASS"][1] - 6)
        board = start_board(args.board, market.port, workdir)
        page = BoardPage(driver)
        driver.get(board.url)

        print("seeded coins appear with their prices and stock")
        wait_until(lambda: sorted(page.names()) == sorted(opening), "every seeded coin is listed")
        for name, price, change, stock in page.rows():
            expect((price, stock) == (f"{opening[name][0]:,}", f"{opening[name][1]:,}"),
                   f"{name} shows price {price} and stock {stock}, as seeded")
            expect(change == "0", f"{name} shows no change yet (got {change})")
        opening_prices = {n: p for n, (p, _) in opening.items()}
        expect(page.names() == expected_order(opening_prices, "change", True, opening_prices)
               and page.order() == ["change", "descending"],
               "the board opens sorted by change, biggest rise first (nothing moved yet: by name)")
        wait_until(lambda: page.text("chart-title") == f"Price chart of {page.names()[0]}",
                   "before anything moved the chart shows the first row")
        wait_until(lambda: page.movers() == [["none yet"], ["none yet"]], "no gainers and no losers yet: 'none yet'")
        still = {"movers": page.js("return document.getElementById('movers').offsetHeight;"),
                 "table": page.top_of("#coins")}

        print("the page keeps to its security policy, favicon included")
        icon = page.js("return document.querySelector('link[rel=icon]').href;")
        expect(icon.startswith("data:image/svg+xml,"), f"the favicon is part of the page (got {icon[:40]!r})")
        violations = [entry["message"] for entry in driver.get_log("browser") if "Content Security Policy" in entry["message"]]
        expect(not violations, f"nothing the page holds is refused by its policy (got {violations})")

        print("a look-alike name shows its hidden character")
        shown = (page.shown_name("OAK"), page.shown_name("OAK\u200b"))
        expect(shown == ("OAK", "OAK⟨U+200B⟩"), f"OAK and its look-alike are told apart (got {shown})")

        print("a purchase through the service shows its new price within two seconds, through the event stream")
        prices = {name: price for name, (price, _) in opening.items()}
        prices["CORV"], took = trade_and_see(page, market, "buy", "CORV", 1)
        print(f"  shown after {took:.2f} s")
        expect(page.row_classes("CORV") == "changed-up", "the changed coin is highlighted")
        expect(page.rows()[page.names().index("CORV")][2] == "+10 (+2%)", "CORV shows its change since the board started")
        wait_until(lambda: page.text("chart-title") == "Price chart of CORV" and page.movers() == [["CORV"], ["none yet"]],
                   "the only coin that moved is charted and leads the gainers, 'none yet' under the losers")
        moved = {"movers": page.js("return document.getElementById('movers').offsetHeight;"),
                 "table": page.top_of("#coins")}
        expect(moved == still, f"the movers keep their room, so the table does not move (before {still}, after {moved})")
        check_screen_reader_names(page, "CORV")
        row_of_corv = "return [...document.querySelectorAll('#coin-rows tr')].find(tr => tr.dataset.coin === 'CORV');"
        page.js(f"window.corvRow = (() => {{ {row_of_corv} }})();")
        # Each purchase is affordable from the player's 1000 (prices rise by 10 a share, money falls by 1).
        for verb, abrv, amount in (("buy", "ZINC", 4), ("buy", "TIDE", 2), ("buy", "OAK", 5), ("sell", "ZINC", 2),
                                   ("sell", "TIDE", 1), ("buy", "FERN", 2), ("sell", "BRASS", 4), ("buy", "CORV", 1)):
            prices[abrv], _ = trade_and_see(page, market, verb, abrv, amount)
        expect(page.js(f"return window.corvRow === (() => {{ {row_of_corv} }})();"),
               "a row stays the same element while prices move, so a click on it is not lost")
        expect(page.js("return performance.getEntriesByType('resource').every(e => !e.name.includes('/api/market'));"),
               "the page takes its prices from the event stream, not by asking for the listing")

        print("gainers and losers: the biggest moves as a share of the first price")
        first = {name: price for name, (price, _) in opening.items()}
        share = {name: (prices[name] - first[name]) / first[name] for name in prices}
        want = [sorted((n for n in share if share[n] > 0), key=lambda n: -share[n])[:3],
                sorted((n for n in share if share[n] < 0), key=lambda n: share[n])[:3]]
        expect(page.movers() == want, f"gainers and losers {want} (got {page.movers()})")
        biggest = max(share, key=lambda n: abs(share[n]))
        wait_until(lambda: page.text("chart-title") == f"Price chart of {biggest}",
                   f"until a coin is chosen the chart shows the biggest mover, {biggest}")
        for name in prices:
            change = prices[name] - first[name]
            if name in page.names() and page.row_classes(name):
                expect(page.row_classes(name) == f"changed-{'up' if change > 0 else 'down' if change < 0 else 'flat'}",
                       f"{name}'s shade follows the sign of its change {change} (got {page.row_classes(name)})")

        print("the filter keeps the matching coins only, and says when none match")
        page.filter("ma")
        wait_until(lambda: page.names() == ["MAPLE"], "filtering by 'ma' shows MAPLE alone")
        page.filter("zzz")
        wait_until(lambda: page.names() == [] and page.shown("no-coins") and "No coin matches" in page.text("no-coins"),
                   "a filter matching nothing says so")
        page.filter("")
        wait_until(lambda: len(page.names()) == len(opening), "clearing the filter shows every coin again")

        print("sorting by clicking the column headers, by keyboard too")
        for key, descending in (("name", False), ("name", True), ("change", True), ("change", False),
                                ("price", False), ("price", True)):
            page.sort_by(key, descending)
            want = expected_order(prices, key, descending, first)
            wait_until(lambda: page.names() == want, f"sorted by {key} {'descending' if descending else 'ascending'}")
        from selenium.webdriver.common.keys import Keys
        driver.find_element("id", "sort-name").send_keys(Keys.ENTER)
        want = expected_order(prices, "name", False, first)
        wait_until(lambda: page.names() == want, "Enter on the Coin header sorts by name")

        print("a coin chosen by its row is charted from the board's history; a reload keeps sort, coin, change and history")
        page.sort_by("price", True)
        driver.find_element("css selector", "#coin-rows tr[data-coin='CORV'] td.price").click()
        wait_until(lambda: page.text("chart-title") == "Price chart of CORV" and page.chart_steps() == 3,
                   "CORV's chart holds its first price and its two purchases")
        expect(page.js("return document.querySelectorAll('#chart text').length") >= 4, "the chart has a price scale and a time axis")
        expect(page.js("return location.hash;") == "#coin=CORV&sort=price-desc", "the address holds the coin and the sort")
        driver.refresh()
        wait_until(lambda: page.text("chart-title") == "Price chart of CORV" and page.chart_steps() == 3,
                   "after a reload, the chart of CORV still holds the board's history")
        wait_until(lambda: page.order() == ["price", "descending"] and page.names() == expected_order(prices, "price", True, first),
                   "after a reload, the table keeps its sort by price")
        wait_until(lambda: page.rows() and page.rows()[page.names().index("CORV")][2] == "+20 (+4%)",
                   "after a reload, CORV's change still counts from the board's start")

        check_focus_kept(page, market, prices)
        check_play_from_page(page, market, prices)

        print("a player logs in from the page: a wrong password is refused, the wallet shows holdings that are not 0")
        page.type_into("player-name", PLAYER[0])
        page.type_into("player-password", "not the password")
        page.click("log-in")
        wait_until(lambda: page.text("player-message-text") ==
                   "You did not provide the right password for this user! Access denied.",
                   "a wrong password is refused with the market's own words")
        page.type_into("player-password", PLAYER[1])
        page.click("log-in")

        def wallet_shown():
            wallet = market_call(market, "/view_wallet", username=PLAYER[0], password=PLAYER[1])
            holdings = {abrv: shares for abrv, shares in wallet["Coins"].items() if shares}
            want = [[abrv, f"{shares:,}", f"{prices[abrv]:,}"] for abrv, shares in sorted(holdings.items())]
            value = sum(shares * prices[abrv] for abrv, shares in holdings.items())
            wait_until(lambda: page.shown("wallet-view") and page.text("wallet-money") == f"{wallet['Money']:,}"
                       and page.text("wallet-value") == f"{value:,}" and page.js(
                           "return [...document.querySelectorAll('#wallet-rows tr')].map(tr => [tr.dataset.coin,"
                           " tr.querySelector('.shares').textContent, tr.querySelector('.price').textContent]);") == want,
                       f"the panel shows money {wallet['Money']}, holdings {want} worth {value} at current prices")
            return holdings

        wallet_shown()
        expect("PasswordHash" not in page.js("return document.body.innerText;"), "the page shows no password digest")
        prices["FERN"], _ = trade_and_see(page, market, "sell", "FERN", 2)
        prices["QUILL"], _ = trade_and_see(page, market, "buy", "QUILL", 1)
        holdings = wallet_shown()
        expect("QUILL" in holdings and "FERN" not in holdings, "the panel follows the trades; a holding sold to 0 goes")

        print("the page as a room sees it (screenshot), in the light and the dark, with motion reduced")
        page.emulate(prefers_color_scheme="dark")
        driver.find_element("css selector", "#coin-rows tr[data-coin='MAPLE'] td.name .choose").click()
        wait_until(lambda: page.text("trade-coin") == "MAPLE", "the trade form takes the coin chosen")
        page.type_into("trade-amount", "2")
        page.click("trade-buy")
        prices["MAPLE"] += 20
        wait_until(lambda: page.price_of("MAPLE") == f"{prices['MAPLE']:,}" and page.row_classes("MAPLE") == "changed-up",
                   "the player's purchase moves the price on the board, highlighted")
        wait_until(lambda: page.text("trade-quote").endswith("you hold 2"), "the wallet follows the purchase")
        try:
            driver.set_window_size(1600, 1450)
            page.js("window.scrollTo(0, 0);")
            wait_until(lambda: page.js("return window.innerHeight") > 1200 and page.js("return window.scrollY") == 0,
                       "a window tall enough for the chart and the wallet")
            driver.save_screenshot(args.screenshot)
            print(f"  saved {args.screenshot}")
        finally:
            driver.set_window_size(1600, 1000)
        trouble = [entry["message"] for entry in driver.get_log("browser")
                   if "Content Security Policy" in entry["message"] or "Uncaught" in entry["message"]]
        expect(not trouble, f"playing broke no rule of the page's policy and threw nothing (got {trouble})")
        heights = page.js("return [...document.querySelectorAll('#coin-rows tr')]"
                          ".map(tr => [tr.dataset.coin, tr.getBoundingClientRect().height]);")
        # A second line would add a line's height; the first row's share of the header's border is a pixel's part.
        spread = max(h for _, h in heights) - min(h for _, h in heights)
        expect(spread < 2, f"in a wide window every row keeps to one line (got {heights})")
        background = "return getComputedStyle(document.body).backgroundColor;"
        dark = page.js(background)
        page.emulate(prefers_color_scheme="light")
        wait_until(lambda: page.js(background) == "rgb(245, 247, 251)" != dark, f"a light scheme is honoured (dark {dark})")
        transition = "return getComputedStyle(document.querySelector('#coin-rows tr:not([class])')).transitionDuration;"
        expect(page.js(transition) != "0s", "rows fade their highlight")
        page.emulate(prefers_reduced_motion="reduce")
        wait_until(lambda: page.js(transition) == "0s", "reduced motion: the highlight does not fade")
        page.emulate()

        print("narrow windows keep every column with gaps between headers, chart labels of 11 px, no sideways scrolling,"
              " the wallet below")
        page.sort_by("change", True)
        try:
            for width in NARROW_WIDTHS:
                driver.set_window_size(width, 900)
                wait_until(lambda: page.js("return window.innerWidth") == width and page.fits(),
                           f"the page fits a window {width} px wide")
                expect(page.js("const wallet = document.querySelector('.wallet').getBoundingClientRect();"
                               " const coins = document.querySelector('.market').getBoundingClientRect();"
                               " return wallet.top >= coins.bottom;"), f"at {width} px the wallet sits below the coins")
                expect(page.js("return [...document.querySelectorAll('#coin-rows tr:first-child td')]"
                               ".every(td => td.getBoundingClientRect().width > 0 &&"
                               " td.getBoundingClientRect().right <= window.innerWidth);"),
                       f"at {width} px every column stays visible")
                overflowing = page.js("return ['.table-scroll', '.wallet', '.chart-panel', '.movers']"
                                      ".filter(s => { const e = document.querySelector(s); return e.scrollWidth > e.clientWidth; });")
                expect(not overflowing, f"at {width} px nothing overflows its panel (got {overflowing})")
                # The headers' texts, not their cells: right-aligned numbers leave a header's room on its left.
                headers = page.js("return [...document.querySelectorAll('#coins thead th')].map(th => {"
                                  " const range = document.createRange(); range.selectNodeContents(th);"
                                  " const box = range.getBoundingClientRect(); return [th.textContent, box.left, box.right]; });")
                gaps = [round(right[1] - left[2], 1) for left, right in zip(headers, headers[1:])]
                expect(min(gaps) >= HEADER_GAP_PX, f"at {width} px the headers keep a gap (got {gaps} for {headers})")
                label_px = wait_until(lambda: page.js(
                    "const svg = document.querySelector('#chart svg'); const texts = [...svg.querySelectorAll('text')];"
                    " const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;"
                    " return texts.length && Math.min(...texts.map(t => parseFloat(getComputedStyle(t).fontSize) * scale));"),
                    f"at {width} px the chart has labels")
                expect(label_px >= SMALLEST_LABEL_PX, f"at {width} px the chart's labels are {label_px:.1f} px tall")
        finally:
            driver.set_window_size(1600, 1000)

        print("a stopped market shows the sign, and the board recovers when it continues")
        market.signal(signal.SIGSTOP)
        wait_until(lambda: page.shown("market-down") and "cannot reach the market" in page.text("market-error"),
                   "the sign that the market cannot be reached")
        expect("Not updated since" in page.text("status"), "the status says since when nothing was updated")
        expect(len(page.names()) == len(opening), "the last prices stay on the board")
        market.signal(signal.SIGCONT)
        wait_until(lambda: not page.shown("market-down") and "live" in page.text("status"),
                   "the sign goes once the market answers again")
        prices["OAK"], _ = trade_and_see(page, market, "sell", "OAK", 1)

        print("a market that is gone shows the sign")
        market.signal(signal.SIGKILL)
        wait_until(lambda: page.shown("market-down") and "cannot reach the market" in page.text("market-error"),
                   "the sign that the market is down")
        expect(board.stop() == 0, "the board ends cleanly on SIGTERM")
        wait_until(lambda: page.shown("market-down") and "board itself cannot be reached" in page.text("market-error"),
                   "the sign that the board is gone")
    finally:
        if board:
            board.stop()
        market.stop()


class HostileMarket:
    """A market that lies: on loopback, it answers /list_coins and /view_wallet with whatever the test sets,
    counts the wallet requests it gets, and serves /attack, a page of another origin that posts the
    board's wallet form."""

    def __init__(self):
        import http.server
        import threading

        market = self
        self.listing = ("application/json", "{}\n")
        self.wallet = ("application/json", "{}\n")
        self.wallet_requests = 0
        self.board_url = None

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/list_coins":
                    kind, body = market.listing
                elif path == "/view_wallet":
                    market.wallet_requests += 1
                    kind, body = market.wallet
                elif path == "/attack":
                    kind, body = "text/html", (
                        f"<form method=post action='{market.board_url}api/wallet'>"
                        "<input name=username value=trader><input name=password value=guess></form>"
                        "<script>document.forms[0].submit()</script>")
                else:
                    kind, body = "application/json", '{"failure": "no such path"}'
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def board_answer(board, path, method="GET", body=None, headers=None):
    """(status, headers, body) of one request to the board; headers may set Host, Origin and the like."""
    import http.client

    address = urllib.parse.urlsplit(board.url)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
    finally:
        connection.close()


def check_hostile_market(args, driver, workdir):
    market = HostileMarket()
    board = None
    try:
        board = start_board(args.board, market.port, workdir)
        market.board_url = board.url
        page = BoardPage(driver)
        owned = "return window.owned === undefined && !document.querySelector('#coin-rows img, #coin-rows script');"

        print("an empty market says so")
        driver.get(board.url)
        wait_until(lambda: page.shown("no-coins") and page.text("no-coins") == "The market has no coins yet.",
                   "the message for an empty market")

        print("coin names that are markup or reorder text show as text, and run nothing")
        market.listing = ("application/json", json.dumps({
            "EVIL": {"Abrv": "<img src=x onerror=window.owned=1>", "Value": 5, "Amount": 1, "Timestamp": 0},
            "RTL": {"Abrv": "\u202eLROC", "Value": 4, "Amount": 1, "Timestamp": 0},
            "BAD": {"Abrv": "BAD", "Value": "<b>1</b>", "Amount": 1, "Timestamp": 0},
            "HUGE": {"Abrv": "HUGE", "Value": 2**63 - 1, "Amount": 2**63 - 1, "Timestamp": 0},
        }))
        wait_until(lambda: page.names() == ["EVIL", "HUGE", "RTL"], "the coins with sound numbers are listed")
        try:
            # On a phone the largest numbers wrap inside their cells; a wide table may scroll inside its panel.
            driver.set_window_size(NARROW_WIDTHS[0], 900)
            wait_until(lambda: page.js("return window.innerWidth") == NARROW_WIDTHS[0] and page.fits() and page.js(
                "const table = document.getElementById('coins').getBoundingClientRect();"
                " return table.right <= document.querySelector('.market').getBoundingClientRect().right;"),
                f"at {NARROW_WIDTHS[0]} px the largest numbers stay inside the table's panel")
            driver.set_window_size(1600, 900)
            wait_until(lambda: page.js("return window.innerWidth") == 1600 and page.fits(),
                       "at 1600 px the largest numbers do not widen the page")
        finally:
            driver.set_window_size(1600, 1000)
        names = page.js("return [...document.querySelectorAll('#coin-rows td.name .abrv')].map(e => e.textContent);")
        expect(names == ["<img src=x onerror=window.owned=1>", "⟨U+202E⟩LROC"], f"the names as text (got {names})")
        expect(page.js(owned), "no markup of the market ran in the page")

        print("a market answering text/html gets no page of its own on the board")
        script = "<script>window.owned = 1</script><h1>owned</h1>"
        market.listing = ("text/html", script)
        market.wallet = ("text/html", script)
        wait_until(lambda: board_answer(board, "/api/market")[2] == script.encode(), "the relay passes the listing on")
        status, headers, _ = board_answer(board, "/api/market")
        expect((headers.get("content-type"), headers.get("x-content-type-options")) == ("application/json", "nosniff")
               and "content-security-policy" in headers,
               f"the relayed listing is JSON to the browser, not sniffed, with a policy (got {status} {headers})")
        driver.get(f"{board.url}api/market")
        expect(page.js("return window.owned === undefined && document.querySelector('h1') === null;"),
               "the relayed listing opened in the browser runs no script and draws no markup")
        driver.get(board.url)
        wallet = driver.execute_async_script(
            "const done = arguments[0]; fetch('/api/wallet', {method: 'POST', body: new URLSearchParams("
            "{username: 'trader', password: 'guess'})}).then(a => done([a.status, a.headers.get('content-type'),"
            " a.headers.get('x-content-type-options')]), e => done(String(e)));")
        expect(wallet[1:] == ["application/json", "nosniff"] and market.wallet_requests == 1,
               f"the board's own page reaches the wallet, answered as JSON whatever the market says (got {wallet})")

        print("a page of another origin cannot post the wallet form through the board")
        driver.get(f"http://127.0.0.1:{market.port}/attack")
        wait_until(lambda: driver.current_url == f"{board.url}api/wallet", "the other origin's form was posted")
        body = json.loads(driver.find_element("tag name", "body").text)
        expect("own page" in body.get("error", "") and market.wallet_requests == 1,
               f"the board refused it without asking the market (got {body}, {market.wallet_requests} wallet requests)")
        for headers in ({"Origin": "http://evil.example"}, {"Sec-Fetch-Site": "cross-site"}, {"Origin": "null"}):
            status = board_answer(board, "/api/wallet", "POST", "username=a&password=b",
                                  {"Content-Type": "application/x-www-form-urlencoded", **headers})[0]
            expect(status == 403, f"a wallet post with {headers} answers 403 (got {status})")
        expect(market.wallet_requests == 1, "no refused post reached the market")

        print("a name that is not the board's is refused (DNS rebinding)")
        port = urllib.parse.urlsplit(board.url).port
        driver.get(f"http://rebound.example:{port}/")
        refused = json.loads(driver.find_element("tag name", "body").text)
        expect(page.js("return document.getElementById('coins') === null;") and refused.get("error"),
               f"the board's page is not served under another name, the board answers why (got {refused})")
        for host, status in (("rebound.example", 421), (f"rebound.example:{port}", 421), (f"localhost:{port}", 200),
                             (f"127.0.0.1:{port}", 200), (f"[::1]:{port}", 200)):
            got = board_answer(board, "/", headers={"Host": host})[0]
            expect(got == status, f"Host {host} answers {status} (got {got})")
        expect(board.stop() == 0, "the board ends cleanly on SIGTERM")
    finally:
        if board:
            board.stop()
        market.stop()


def check_large_market(args, driver, workdir):
    for i in range(LARGE_MARKET):
        write_coin_file(workdir, f"K{i:05d}", 100 + (i * 7919) % 5000, 1000 + i % 97)
    market = start_market(args.market, workdir)
    board = None
    try:
        board = start_board(args.board, market.port, workdir)
        page = BoardPage(driver)
        driver.get(board.url)
        print(f"{LARGE_MARKET:,} coins: one page of rows, paging, a jump to a page or a coin, the filter")
        wait_until(lambda: page.text("page-info") == f"1–20 of {LARGE_MARKET:,}", "the pager counts every coin")
        expect(len(page.names()) == 20, f"only one page of rows is drawn (got {len(page.names())})")
        first_page = page.names()
        page.click("page-next")
        wait_until(lambda: page.text("page-info") == f"21–40 of {LARGE_MARKET:,}", "the next page")
        expect(not set(first_page) & set(page.names()), "the next page shows other coins")
        for target, where in (("250", f"4,981–5,000 of {LARGE_MARKET:,}"), ("k09999", None)):
            page.type_into("jump-to", target)
            page.click("jump-go")
            if where:
                wait_until(lambda: page.text("page-info") == where, f"going to page {target}")
            else:
                wait_until(lambda: "K09999" in page.names() and page.text("chart-title") == "Price chart of K09999",
                           "going to a coin shows its page and charts it")
        page.type_into("jump-to", "nothing")
        page.click("jump-go")
        wait_until(lambda: "No page or coin" in page.text("jump-message"), "a jump to nothing says so")
        page.filter("K0042")
        found = {f"K0042{d}": 100 + ((420 + d) * 7919) % 5000 for d in range(10)}
        wait_until(lambda: page.names() == expected_order(found, "change", True, found),
                   "the filter finds ten coins among ten thousand, in the table's order")
        market_call(market, "/register_user", username=PLAYER[0], password=PLAYER[1])
        trade_and_see(page, market, "buy", min(found, key=found.get), 1)
        expect(board.stop() == 0, "the board ends cleanly on SIGTERM")
    finally:
        if board:
            board.stop()
        market.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--market", required=True, help="the service binary")
    parser.add_argument("--board", required=True, help="the board binary")
    parser.add_argument("--screenshot", required=True, help="where to save the page's screenshot (PNG)")
    args = parser.parse_args()
    args.market, args.board = os.path.abspath(args.market), os.path.abspath(args.board)
    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.access(path, os.X_OK)]
    if missing:
        print(f"SKIPPED: Chromium is not installed ({', '.join(missing)} missing); "
              "scripts/setup.sh installs chromium and chromium-driver")
        return EXIT_SKIPPED

    scratch = tempfile.mkdtemp(prefix="board-browser-")
    driver = None
    try:
        classroom = os.path.join(scratch, "classroom")
        large = os.path.join(scratch, "large")
        hostile = os.path.join(scratch, "hostile")
        for directory in (classroom, large, hostile):
            os.mkdir(directory)
        check_command_line(args)
        driver = open_browser(os.path.join(scratch, "profile"))
        check_classroom_market(args, driver, classroom)
        check_hostile_market(args, driver, hostile)
        check_large_market(args, driver, large)
    except CheckFailed as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(scratch, ignore_errors=True)
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
