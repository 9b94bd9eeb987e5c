// The page's address: the chosen coin and the table's order, read back after a reload.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readAddress, addressOf, kDefaultOrder } from "../../../board/page/address.mjs";

test("the address gives back the coin and the order it was written with", () => {
  const cases = [
    ["CORV", { sort: "change", descending: true }],
    [null, { sort: "name", descending: false }],
    ["A&B=C #?%", { sort: "stock", descending: false }],   // a key of any bytes goes through the fragment intact
    ["OAK\u200b", { sort: "price", descending: true }],
  ];
  for (const [coin, order] of cases) {
    const written = addressOf(coin, order);
    assert.deepEqual(readAddress(written), { coin, order }, written);
  }
  assert.equal(addressOf("CORV", kDefaultOrder), "#coin=CORV&sort=change-desc");
});

test("what the page does not know in the address is ignored", () => {
  const cases = [
    ["", null, null],
    ["#", null, null],
    ["#coin=ABC&sort=price-asc&theme=x", "ABC", { sort: "price", descending: false }],
    ["coin=ABC", "ABC", null],                       // without the "#" as location.hash may not give it
    ["#sort=price-up", null, null],
    ["#sort=PRICE-desc", null, null],
    ["#sort=__proto__-desc", null, null],
    ["#sort=constructor-asc", null, null],
    ["#sort=price-desc-desc", null, null],
    ["#sort=price-asc&sort=name-desc", null, { sort: "price", descending: false }],  // the first one counts
    ["#coin=", null, null],
    [`#coin=${"K".repeat(257)}`, null, null],         // longer than any coin's key
    [`#coin=${"K".repeat(256)}`, "K".repeat(256), null],
    ["#coin=%E0%A4", "\ufffd", null],                // undecodable bytes read as the replacement character
  ];
  for (const [hash, coin, order] of cases) assert.deepEqual(readAddress(hash), { coin, order }, hash);
});
