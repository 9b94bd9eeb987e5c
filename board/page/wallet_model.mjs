// A player's wallet as the panel shows it: money, the holdings that are not 0 at the market's
// current prices, and the total value. Pure.

// The wallet of a /api/wallet answer, or null when the answer is not a wallet.
export function readWallet(answer) {
  if (!answer || typeof answer !== "object" || typeof answer.Money !== "number" || !Number.isFinite(answer.Money)) return null;
  const coins = answer.Coins && typeof answer.Coins === "object" && !Array.isArray(answer.Coins) ? answer.Coins : {};
  const holdings = [];
  for (const [abrv, shares] of Object.entries(coins)) {
    if (typeof shares === "number" && Number.isFinite(shares) && shares !== 0) holdings.push({ abrv, shares });
  }
  holdings.sort((a, b) => (a.abrv < b.abrv ? -1 : a.abrv > b.abrv ? 1 : 0));
  return { name: typeof answer.Name === "string" ? answer.Name : "", money: answer.Money, holdings };
}

// The wallet at the prices of coins (a Map of key to coin): each holding with its price and
// worth (null for a coin no longer listed), and the total of money and every worth. The total
// leaves out holdings without a price; complete says whether there were none.
export function valueWallet(wallet, coins) {
  let total = wallet.money;
  let complete = true;
  const holdings = wallet.holdings.map(({ abrv, shares }) => {
    const coin = coins.get(abrv);
    if (!coin) {
      complete = false;
      return { abrv, shares, price: null, worth: null };
    }
    const worth = shares * coin.value;
    total += worth;
    return { abrv, shares, price: coin.value, worth };
  });
  return { name: wallet.name, money: wallet.money, holdings, total, complete };
}
