// The table's choice and order of coins: filter, sort, pages, jumps, gainers and losers.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  firstOrder, nextOrder, filterCoins, sortCoins, pageOf, pageHolding, pageFromInput, findCoin, gainersAndLosers,
  biggestMover,
} from "../../../board/page/coin_table.mjs";

const coin = (key, value, amount = 1, startValue = value, abrv = key) => ({ key, abrv, value, amount, startValue });
const keys = (list) => list.map((c) => c.key);

// Equal prices, changes and stocks among them show that ties keep name order either way round.
const market = [coin("DDD", 50, 3, 40), coin("AAA", 50, 7, 60), coin("CCC", 10, 7, 5), coin("BBB", 70, 1, 70)];

test("each column sorts both ways, ties in name order", () => {
  const cases = [
    ["name", false, ["AAA", "BBB", "CCC", "DDD"]],
    ["name", true, ["DDD", "CCC", "BBB", "AAA"]],
    ["price", true, ["BBB", "AAA", "DDD", "CCC"]],
    ["price", false, ["CCC", "AAA", "DDD", "BBB"]],
    ["change", true, ["DDD", "CCC", "BBB", "AAA"]],   // +10, +5, 0, -10
    ["change", false, ["AAA", "BBB", "CCC", "DDD"]],
    ["stock", true, ["AAA", "CCC", "DDD", "BBB"]],
    ["stock", false, ["BBB", "DDD", "AAA", "CCC"]],
  ];
  for (const [sort, descending, order] of cases) {
    assert.deepEqual(keys(sortCoins(market, { sort, descending })), order, `${sort} ${descending ? "down" : "up"}`);
  }
  assert.deepEqual(keys(market), ["DDD", "AAA", "CCC", "BBB"], "the market's own list stays as it was");
});

test("a click on the sorted column turns it round; another column starts in its own order", () => {
  assert.deepEqual(firstOrder("name"), { sort: "name", descending: false });
  let order = firstOrder("price");
  assert.equal(order.descending, true, "numbers start highest first");
  order = nextOrder(order, "price");
  assert.deepEqual(order, { sort: "price", descending: false });
  assert.deepEqual(nextOrder(order, "change"), { sort: "change", descending: true });
  assert.deepEqual(nextOrder(order, "__proto__"), order, "an unknown column changes nothing");
});

test("the filter finds a part of the key or the Abrv, whatever its case", () => {
  const coins = [coin("MAPLE", 1), coin("OAK", 1, 1, 1, "Acorn"), coin("ZINC", 1)];
  for (const [text, found] of [["ma", ["MAPLE"]], ["CORN", ["OAK"]], ["  ", ["MAPLE", "OAK", "ZINC"]], ["zzz", []]]) {
    assert.deepEqual(keys(filterCoins(coins, text)), found, text);
  }
});

test("pages hold 20 rows; a page asked for is held within those there are", () => {
  const list = Array.from({ length: 45 }, (_, i) => coin(`K${String(i).padStart(2, "0")}`, i));
  const cases = [[0, 0, 1, 20], [2, 2, 41, 45], [3, 2, 41, 45], [-1, 0, 1, 20], [Number.NaN, 0, 1, 20], ["1", 1, 21, 40]];
  for (const [asked, page, first, last] of cases) {
    const shown = pageOf(list, asked);
    assert.deepEqual([shown.page, shown.pages, shown.first, shown.last, shown.rows.length],
                     [page, 3, first, last, last - first + 1], `page ${asked}`);
  }
  assert.deepEqual(pageOf([], 4), { rows: [], page: 0, pages: 1, first: 0, last: 0 });
  assert.deepEqual([pageHolding(list, "K20"), pageHolding(list, "K19"), pageHolding(list, "NONE")], [1, 0, -1]);
});

test("a typed page number is a page only within the pages there are", () => {
  const cases = [["1", 0], [" 500 ", 499], ["501", null], ["0", null], ["-1", null], ["2.5", null], ["1e2", null],
                 ["", null], ["K0042", null]];
  for (const [text, page] of cases) assert.equal(pageFromInput(text, 500), page, JSON.stringify(text));
});

test("a search names one coin: its key or Abrv exactly, else the only one that holds the text", () => {
  const coins = [coin("CORV", 1), coin("CORVX", 1), coin("OAK", 1, 1, 1, "Acorn"), coin("ACO", 1), coin("ZINC", 1)];
  const cases = [["corv", "CORV"], ["acorn", "OAK"], ["aco", "ACO"], ["zin", "ZINC"], ["or", null], ["none", null], ["", null]];
  for (const [text, key] of cases) assert.equal(findCoin(coins, text)?.key ?? null, key, text);
  // A key spelled exactly wins over another coin whose Abrv is that text.
  assert.equal(findCoin([coin("AAA", 1, 1, 1, "BBB"), coin("BBB", 1)], "bbb").key, "BBB");
});

test("gainers and losers: the largest moves as a share of the first price, unmoved coins in neither", () => {
  const coins = [
    coin("SMALL", 1100, 1, 1000),  // +10 %
    coin("CHEAP", 20, 1, 10),      // +100 %, though the smallest rise in money
    coin("FLAT", 50, 1, 50),
    coin("ZERO", 500, 1, 0),       // no share: after those that have one
    coin("DROP", 40, 1, 80),       // -50 %
    coin("DIP", 990, 1, 1000),     // -1 %
    coin("TIE", 22, 1, 11),        // +100 %, after CHEAP by name
  ];
  const { gainers, losers } = gainersAndLosers(coins, 3);
  assert.deepEqual(keys(gainers), ["CHEAP", "TIE", "SMALL"]);
  assert.deepEqual(keys(losers), ["DROP", "DIP"]);
  assert.deepEqual(keys(gainersAndLosers(coins, 10).gainers), ["CHEAP", "TIE", "SMALL", "ZERO"]);
  assert.deepEqual(gainersAndLosers([], 3), { gainers: [], losers: [] });
});

test("the chart's coin before a choice: the biggest move up or down as a share, none while nothing moved", () => {
  const cases = [
    [[coin("UP", 110, 1, 100), coin("DOWN", 50, 1, 100), coin("FLAT", 7)], "DOWN"],   // -50 % beats +10 %
    [[coin("BIG", 2000, 1, 1000), coin("DOWN", 50, 1, 100)], "BIG"],                 // +100 %
    [[coin("TIE", 20, 1, 10), coin("CHEAP", 2, 1, 1)], "CHEAP"],                     // equal shares: by name
    [[coin("ZERO", 500, 1, 0), coin("DIP", 99, 1, 100)], "DIP"],                     // a share beats none
    [[coin("ZERO", 500, 1, 0), coin("FLAT", 7)], "ZERO"],
    [[coin("FLAT", 7), coin("ALSO", 9)], null],
    [[], null],
  ];
  for (const [coins, key] of cases) assert.equal(biggestMover(coins)?.key ?? null, key, keys(coins).join());
});
