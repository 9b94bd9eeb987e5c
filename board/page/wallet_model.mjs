// A player's wallet as the panel shows it: money, the holdings that are not 0 at the market's
// current prices, and their market value, kept apart from the money. Pure.

// The wallet of a user record (a /api/wallet or /api/register answer), or null when the answer
// is not one.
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
// worth (null for a coin no longer listed), and the holdings' market value, the sum of every
// worth. Money is not in it: in this market a share is bought for one unit of money, not for its
// price, so money and market value do not add up to anything a player could get. complete says
// whether every holding had a price.
export function valueWallet(wallet, coins) {
  let holdingsValue = 0;
  let complete = true;
  const holdings = wallet.holdings.map(({ abrv, shares }) => {
    const coin = coins.get(abrv);
    if (!coin) {
      complete = false;
      return { abrv, shares, price: null, worth: null };
    }
    const worth = shares * coin.value;
    holdingsValue += worth;
    return { abrv, shares, price: coin.value, worth };
  });
  return { name: wallet.name, money: wallet.money, holdings, holdingsValue, complete };
}

// The shares of the coin of this key the wallet holds (0 when none).
export function sharesOf(wallet, key) {
  return wallet.holdings.find((holding) => holding.abrv === key)?.shares ?? 0;
}
