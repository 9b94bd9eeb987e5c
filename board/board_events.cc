// The texts the board sends its pages: the Server-Sent Events of the market
// stream ("market", "changes", "status") and a coin's history, each one line
// of JSON from the service's JSON writer, so valid UTF-8 whatever bytes they
// carry.
#include "board_events.h"

namespace corvane::board {
namespace {

// The writer escapes every newline in a string, so the data is one line.
void beginEvent(std::string& text, std::string_view name) {
  // The space after each colon belongs to the event-stream format and is dropped by the browser.
  // The "status" event thus begins "event: status", a newline and "data: ", with the JSON written
  // right behind it.
  text += "event: ";
  text += name;
  text += "\ndata: ";
}

// The first newline ends the data line; the second makes the blank line on which a browser
// dispatches the event. With one alone, the next event's lines would run into this one.
void endEvent(std::string& text) { text += "\n\n"; }

void writeCoin(JsonWriter& json, const BoardCoin& coin) {
  json.beginObject();
  json.key("Abrv");
  json.string(coin.listed.Abrv);
  json.key("Value");
  json.integer(coin.listed.Value);
  json.key("Amount");
  json.integer(coin.listed.Amount);
  json.key("Timestamp");
  json.integer(coin.listed.Timestamp);
  json.key("StartValue");
  json.integer(coin.StartValue);
  json.key("StartTime");
  json.integer(coin.StartTime);
  json.endObject();
}

}  // namespace

// text_ must stay declared before json_: members are initialised in declaration order, and json_
// is built on *text_.
CoinsEvent::CoinsEvent(std::string_view name, bool changes)
    : text_(std::make_unique<std::string>()), json_(*text_), changes_(changes) {
  beginEvent(*text_, name);
}

CoinsEvent CoinsEvent::market(std::int64_t t, bool reachable) {
  CoinsEvent event("market", false);
  event.json_.beginObject();
  event.json_.key("t");
  event.json_.integer(t);
  event.json_.key("reachable");
  event.json_.boolean(reachable);
  event.json_.key("coins");
  // Left open on return, so that add() can write its members; finish() closes it.
  event.json_.beginObject();
  return event;
}

CoinsEvent CoinsEvent::changes(std::int64_t t) {
  CoinsEvent event("changes", true);
  event.json_.beginObject();
  event.json_.key("t");
  event.json_.integer(t);
  event.json_.key("changed");
  event.json_.beginObject();
  return event;
}

void CoinsEvent::add(std::string_view key, const BoardCoin& coin) {
  json_.key(key);
  writeCoin(json_, coin);
}

void CoinsEvent::addRemoved(std::string_view key) {
  startRemoved();
  json_.string(key);
}

void CoinsEvent::startRemoved() {
  // Closes "changed" once; later keys go straight into the open array. A coin added after this
  // point would land in that array.
  if (inRemoved_) return;
  json_.endObject();
  json_.key("removed");
  json_.beginArray();
  inRemoved_ = true;
}

std::string CoinsEvent::finish() {
  if (changes_) {
    // When no key was removed, the array is opened here and closed empty, so a "changes" event
    // carries "removed" in either case.
    startRemoved();
    json_.endArray();
  } else {
    json_.endObject();
  }
  json_.endObject();
  endEvent(*text_);
  return std::move(*text_);
}

std::string statusEvent(std::int64_t t, bool reachable) {
  std::string text;
  beginEvent(text, "status");
  JsonWriter json(text);
  json.beginObject();
  json.key("t");
  json.integer(t);
  json.key("reachable");
  json.boolean(reachable);
  json.endObject();
  endEvent(text);
  return text;
}

std::string historyJson(std::string_view key, const std::vector<HistoryPoint>& points) {
  std::string text;
  // An estimate that saves regrowth, not a limit: a key of 3 bytes with 10 points reserves 32 + 3
  // + 560 = 595 bytes, and a longer text still fits.
  text.reserve(32 + key.size() + 56 * points.size());
  JsonWriter json(text);
  json.beginObject();
  json.key("abrv");
  json.string(key);
  json.key("points");
  json.beginArray();
  for (const HistoryPoint& point : points) {
    json.beginObject();
    json.key("t");
    json.integer(point.t);
    json.key("price");
    json.integer(point.price);
    json.key("stock");
    json.integer(point.stock);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  json.finish();
  return text;
}

}  // namespace corvane::board
