// Asks the board for the histories of the coins the page draws: a few requests at once, each coin
// once, again some seconds after a failure; an answer that comes after its coin left is dropped.

import { getJson } from "./board_requests.mjs";
import { track, trimStore, addRecorded, forget, isRecorded, readHistory } from "./history.mjs";

const kHistoryRetryMs = 10000;   // a history that could not be fetched is asked for again after this
const kHistoryFetches = 4;       // requests at once, leaving the browser's other connections free

// store: the page's history store; isListed(key): whether the market lists the coin now;
// loaded(): called when a history came in.
export function newHistoryLoader(store, isListed, loaded) {
  const fetches = new Map();  // key -> token of the request on its way
  const failed = new Map();   // key -> when its last request failed
  let wanted = [];

  async function fetchHistory(key) {
    const token = {};
    fetches.set(key, token);
    track(store, key);
    const answer = await getJson(`/api/history?${new URLSearchParams({ abrv: key })}`);
    if (fetches.get(key) !== token) return;  // the coin left, or the stream began anew, meanwhile
    fetches.delete(key);
    const points = answer.ok ? readHistory(answer.body, key) : null;
    if (points && isListed(key)) {
      addRecorded(store, key, points);
      failed.delete(key);
    } else {
      failed.set(key, Date.now());
    }
    loaded();
    load(wanted);
  }

  // Fetches what keys (the chosen coin, then the rows shown) still lack; lets go of the others.
  function load(keys) {
    wanted = keys;
    trimStore(store, new Set([...keys, ...fetches.keys()]));
    for (const key of keys) {
      if (fetches.size >= kHistoryFetches) return;
      if (isRecorded(store, key) || fetches.has(key) || !isListed(key)) continue;
      if (Date.now() - (failed.get(key) ?? -Infinity) < kHistoryRetryMs) continue;
      fetchHistory(key);
    }
  }

  return {
    load,
    // A coin that left: its history and any answer on its way go.
    drop(key) {
      forget(store, key);
      fetches.delete(key);
      failed.delete(key);
    },
    // The stream began anew, perhaps from a restarted board: every history is asked for again.
    reset() {
      store.clear();
      fetches.clear();
      failed.clear();
    },
  };
}
