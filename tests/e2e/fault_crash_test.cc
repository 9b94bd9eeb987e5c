// Crash consistency: the service is killed with SIGKILL again and again while
// clients create, update and remove coins; after every kill each coin file
// must be whole and be the content of a request the clients sent, and the
// restarted service must load exactly the coin files that are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each client thread owns its own coins, so no two requests for the same coin ever run at once and
// each client knows what its coins should hold.
constexpr int kClientThreads = 4;
constexpr int kCoinsPerClient = 8;
// A run ends at whichever comes first, this many kills or kKillBudget. The budget is checked only
// between rounds, so a round already begun is finished.
constexpr int kMaxKills = 30;
constexpr auto kKillBudget = std::chrono::seconds(35);
constexpr milliseconds kFirstAnswerWait{10000};
constexpr int kMinKillDelayMs = 1;
constexpr int kMaxKillDelayMs = 40;
// Share of the requests to an existing coin that remove it; the rest update it. A coin that
// doesn't exist is always created.
constexpr int kRemovePercent = 10;
// A coin file keeps at most this many bytes of metadata, while the answer to an update is expected
// to show all of it. Comparisons with files therefore cut the metadata first.
constexpr std::size_t kStoredMetadata = 100;
constexpr std::size_t kSignatureDigits = 16;

// The six fields of a coin, as a coin file or an answer holds them.
struct CoinRecord {
  std::string Abrv;
  long long Value = 0;
  long long Amount = 0;
  std::string Signature;
  long long Timestamp = 0;
  std::string Metadata;
};

// Builds the exact bytes expected on disk: six lines with no newline after the last. Metadata is
// cut here, so a record taken from an answer and one read from a file compare equal when their
// stored parts agree.
std::string fileForm(const CoinRecord& coin) {
  return coin.Abrv + "\n" + std::to_string(coin.Value) + "\n" + std::to_string(coin.Amount) + "\n" + coin.Signature +
         "\n" + std::to_string(coin.Timestamp) + "\n" + coin.Metadata.substr(0, kStoredMetadata);
}

// Takes an optional minus and then digits only, so "+5" and " 5", which std::stoll would accept,
// give nullopt. Leading zeros pass here; parseCoinFile turns them down by its comparison with
// fileForm.
std::optional<long long> strictInteger(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return std::stoll(std::string(text));
}

// A coin file of exactly six lines whose numbers are in the shortest form the
// service writes; nullopt for anything else (a cut or mixed file).
std::optional<CoinRecord> parseCoinFile(std::string_view content) {
  std::vector<std::string_view> lines;
  // Splits at every newline and keeps empty pieces, so n newlines give n + 1 lines. Empty content
  // gives one line and a newline after the metadata gives a seventh; both fail the count of six.
  for (std::size_t start = 0;;) {
    const std::size_t end = content.find('\n', start);
    lines.push_back(content.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() != 6) return std::nullopt;
  const auto value = strictInteger(lines[1]);
  const auto amount = strictInteger(lines[2]);
  const auto timestamp = strictInteger(lines[4]);
  if (!value || !amount || !timestamp) return std::nullopt;
  CoinRecord coin{std::string(lines[0]), *value, *amount, std::string(lines[3]), *timestamp, std::string(lines[5])};
  // Writing the record out again catches what the field checks let through: "007" would come back
  // as "7", "-0" as "0", and metadata of 101 bytes as 100.
  if (fileForm(coin) != content) return std::nullopt;
  return coin;
}

// The coin record of a success answer; nullopt for a failure or a malformed one.
std::optional<CoinRecord> parseCoinAnswer(std::string_view json) {
  const auto abrv = stringMember(json, "Abrv");
  const auto value = integerMember(json, "Value");
  const auto amount = integerMember(json, "Amount");
  const auto signature = stringMember(json, "Signature");
  const auto timestamp = integerMember(json, "Timestamp");
  const auto metadata = stringMember(json, "Metadata");
  if (!abrv || !value || !amount || !signature || !timestamp || !metadata) return std::nullopt;
  return CoinRecord{*abrv, *value, *amount, *signature, *timestamp, *metadata};
}

// Only the form can be checked, 16 lower-case hex digits, because the service picks the signature
// and the client can't predict it.
bool isSignature(std::string_view text) {
  return text.size() == kSignatureDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What the clients know of one coin: whether it exists and its file form as
// the last answered request left it.
struct CoinState {
  bool exists = false;
  // Keeps its old content after a remove, so it describes the coin only while exists is true. The
  // next answered create replaces it.
  CoinRecord record;
};

enum class Operation { kCreate, kUpdate, kRemove };

// A request sent whose answer never came: the server may or may not have done it.
struct InFlight {
  std::string abrv;
  Operation operation = Operation::kCreate;
  CoinRecord requested;  // Abrv, Value, Amount and Metadata as sent
  // Taken just before sending, so it is the lower bound for the timestamp of a coin this request
  // creates.
  long long sentAt = 0;  // wall clock, seconds
};

// Coin names of 3 to 6 bytes, disjoint between clients.
std::string coinName(int client, int coin) {
  // The second letter tells the client and the third the coin, so names differ whatever the
  // padding. Client 1, coin 6 gives "Kbg" plus 6 % 4 = 2 times 'x': "Kbgxx".
  std::string name = {'K', static_cast<char>('a' + client), static_cast<char>('a' + coin)};
  name.append(static_cast<std::size_t>(coin % 4), 'x');
  return name;
}

// One client: its own coins, one keep-alive connection, one request at a time.
// Stops at the first request that gets no answer (the server was killed).
class CrashClient {
 public:
  CrashClient(int id, std::uint32_t seed) : random_(seed) {
    for (int coin = 0; coin < kCoinsPerClient; ++coin) names_.push_back(coinName(id, coin));
  }

  const std::vector<std::string>& names() const { return names_; }
  // Open to change because adoptFiles rewrites the states between rounds. There is no lock: use it
  // only while no thread is inside run.
  std::map<std::string, CoinState>& coins() { return coins_; }
  const std::optional<InFlight>& inFlight() const { return inFlight_; }
  const std::vector<std::string>& errors() const { return errors_; }
  int answered() const { return answered_; }

  // Runs until a request fails or stop is set; counts answers into answeredNow.
  void run(int port, int round, const std::atomic<bool>& stop, std::atomic<int>& answeredNow) {
    // Forgets the request cut off in the previous round. If connect then fails, the client has
    // nothing in flight and its files must match its answered states exactly.
    inFlight_.reset();
    if (!connection_.connect(port)) return;
    // Errors are never cleared, so a client that has seen one wrong answer sends nothing more, in
    // later rounds either.
    while (!stop.load() && errors_.empty()) {
      if (!step(round)) break;
      answeredNow.fetch_add(1);
    }
    connection_.close();
  }

 private:
  bool step(int round) {
    const std::string& abrv = names_[random_() % names_.size()];
    // The first use of a name inserts a state with exists false, which makes the coin's first
    // request a create.
    CoinState& state = coins_[abrv];
    InFlight request;
    request.abrv = abrv;
    // Starts from the known record, so that an update carries the coin's present Value and Amount;
    // Abrv and Metadata are then set for every operation, and a create draws new numbers.
    request.requested = state.record;
    request.requested.Abrv = abrv;
    request.requested.Metadata = freshMetadata(abrv, round);
    std::string target;
    if (!state.exists) {
      request.operation = Operation::kCreate;
      // Gives -1000000 to 1000000, both included, so files with negative numbers are covered too.
      request.requested.Value = static_cast<int>(random_() % 2000001) - 1000000;
      request.requested.Amount = static_cast<int>(random_() % 100000);
      target = "/create?" + query({{"abrv", abrv},
                                   {"metadata", request.requested.Metadata},
                                   {"value", std::to_string(request.requested.Value)},
                                   {"amt", std::to_string(request.requested.Amount)}});
    } else if (static_cast<int>(random_() % 100) < kRemovePercent) {
      request.operation = Operation::kRemove;
      // Remove and update need the signature the service holds now. It comes from the last answer,
      // or from the coin file after a restart.
      target = "/remove?" + query({{"abrv", abrv}, {"signature", state.record.Signature}});
    } else {
      request.operation = Operation::kUpdate;
      target = "/update?" +
               query({{"abrv", abrv}, {"metadata", request.requested.Metadata}, {"signature", state.record.Signature}});
    }
    request.sentAt = static_cast<long long>(std::time(nullptr));
    // Must be set before anything is sent. If the kill comes during the exchange, step returns
    // with it still set, and the audit learns which change may or may not have reached the disk.
    inFlight_ = request;
    const std::optional<HttpResponse> response = exchange(target);
    if (!response) return false;
    // A whole answer has arrived, so the outcome is no longer open: from here the audit demands
    // the answered content and allows no alternative.
    inFlight_.reset();
    ++answered_;
    return accept(abrv, request, *response);
  }

  std::optional<HttpResponse> exchange(const std::string& target) {
    if (!connection_.sendRaw(formatRequest("GET", target, {{"Host", "127.0.0.1"}}))) return std::nullopt;
    return connection_.readResponse();
  }

  // Applies a success answer to what the client knows; anything else is an error.
  bool accept(const std::string& abrv, const InFlight& request, const HttpResponse& response) {
    CoinState& state = coins_[abrv];
    const std::optional<CoinRecord> record = parseCoinAnswer(response.body);
    // The answer is compared with the state before the request, so this check has to come before
    // the state is overwritten below.
    if (response.status != 200 || !record || !answers(*record, request, state)) {
      errors_.push_back(abrv + ": unexpected answer " + std::to_string(response.status) + " " + response.body);
      return false;
    }
    state.exists = request.operation != Operation::kRemove;
    if (state.exists) state.record = *record;
    return true;
  }

  // Whether record is the success answer of request, given the coin before it.
  static bool answers(const CoinRecord& record, const InFlight& request, const CoinState& before) {
    const CoinRecord& old = before.record;
    switch (request.operation) {
      case Operation::kCreate:
        // A create's answer is expected to show the metadata already cut to 100 bytes. The
        // timestamp isn't compared here; matchesInFlight bounds it when a create goes unanswered.
        return record.Abrv == request.abrv && record.Value == request.requested.Value &&
               record.Amount == request.requested.Amount && isSignature(record.Signature) &&
               record.Metadata == request.requested.Metadata.substr(0, kStoredMetadata);
      case Operation::kUpdate:
        // An update may change only the signature and the metadata. The metadata is compared
        // uncut, so the known record can hold more than its file does until a restart.
        return record.Abrv == old.Abrv && record.Value == old.Value && record.Amount == old.Amount &&
               record.Timestamp == old.Timestamp && isSignature(record.Signature) &&
               record.Metadata == request.requested.Metadata;
      case Operation::kRemove:
        // The answer to a remove shows the coin as it was. fileForm compares only the first 100
        // bytes of metadata, so the second test covers the rest.
        return fileForm(record) == fileForm(old) && record.Metadata == old.Metadata;
    }
    return false;
  }

  // Unique per request, of varying length up to past the 100 bytes a file keeps.
  std::string freshMetadata(const std::string& abrv, int round) {
    // The coin name and the client's running number make each text unique, and they stand at the
    // front, within the 100 bytes kept. A file's metadata thus tells which request wrote it.
    std::string text = abrv + "-r" + std::to_string(round) + "-n" + std::to_string(++sequence_) + "-";
    // Adds 0 to 109 letters. The target length is fixed before the loop, since the text grows
    // inside it.
    const std::size_t length = text.size() + random_() % 110;
    while (text.size() < length) text.push_back(static_cast<char>('a' + random_() % 26));
    return text;
  }

  std::mt19937 random_;
  std::vector<std::string> names_;
  std::map<std::string, CoinState> coins_;
  std::optional<InFlight> inFlight_;
  HttpConnection connection_;
  std::vector<std::string> errors_;
  // Counts whole answers over all rounds, including one that accept then turns down.
  int answered_ = 0;
  int sequence_ = 0;
};

// Whether content is a file the in-flight request may have left.
bool matchesInFlight(const InFlight& request, const CoinState& before, const CoinRecord& file, long long now) {
  // A remove writes no content: it leaves either no file or the old one, and auditCoin has
  // accepted both before it asks here.
  if (request.operation == Operation::kRemove) return false;
  if (!isSignature(file.Signature) || file.Abrv != request.abrv ||
      file.Metadata != request.requested.Metadata.substr(0, kStoredMetadata)) {
    return false;
  }
  if (request.operation == Operation::kUpdate) {
    // The new signature was in the answer that never came, so only its form is checked; the fields
    // an update must not touch have to equal the last known ones.
    return file.Value == before.record.Value && file.Amount == before.record.Amount &&
           file.Timestamp == before.record.Timestamp;
  }
  // The service sets the timestamp of a new coin, so a window is allowed with one second to spare
  // on each side: sent at 1000 and audited at 1001, anything from 999 to 1002 passes.
  return file.Value == request.requested.Value && file.Amount == request.requested.Amount &&
         file.Timestamp >= request.sentAt - 1 && file.Timestamp <= now + 1;
}

struct KillAudit {
  // Counts files that don't parse and also whole files whose content no answered or in-flight
  // request explains.
  int partialFiles = 0;
  int lostFiles = 0;
  int strayFiles = 0;
  int temporaryFiles = 0;
  std::vector<std::string> problems;
};

// Checks one coin's file against what its client knows and the request it had in flight.
void auditCoin(const TempDir& market, const std::string& abrv, const CoinState& state, const InFlight* pending,
               long long now, KillAudit& audit) {
  const std::optional<std::string> content = market.readFile(abrv);
  if (!content) {
    // A coin with an update in flight must still have a file, old or new. Only a remove in flight
    // excuses the loss of an answered coin.
    const bool mayBeAbsent = !state.exists || (pending && pending->operation == Operation::kRemove);
    if (!mayBeAbsent) {
      ++audit.lostFiles;
      audit.problems.push_back(abrv + ": answered coin has no file");
    }
    return;
  }
  const std::optional<CoinRecord> file = parseCoinFile(*content);
  if (!file) {
    ++audit.partialFiles;
    audit.problems.push_back(abrv + ": not a whole coin file: [" + *content + "]");
    return;
  }
  // The last answered content is right even with a request in flight, since the kill may have come
  // before the service acted on it.
  if (state.exists && *content == fileForm(state.record)) return;
  if (pending && matchesInFlight(*pending, state, *file, now)) return;
  ++audit.partialFiles;
  audit.problems.push_back(abrv + ": file is no answered or in-flight content: [" + *content + "]" +
                           (state.exists ? " last answered: [" + fileForm(state.record) + "]" : " never answered"));
}

bool isTemporaryName(const std::string& name) {
  // The length test comes first so that size() - 4 can't wrap around for short names.
  return name.size() > 6 && name.rfind(".coin-", 0) == 0 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

KillAudit auditMarket(const TempDir& market, std::vector<CrashClient>& clients) {
  KillAudit audit;
  const long long now = static_cast<long long>(std::time(nullptr));
  std::set<std::string> known;
  for (CrashClient& client : clients) {
    // Points into the client's own optional, so it holds only until that client runs again.
    const InFlight* pending = client.inFlight() ? &*client.inFlight() : nullptr;
    for (const std::string& abrv : client.names()) {
      known.insert(abrv);
      // A coin never asked for gets a default state here, so a file under its name counts as
      // unexplained. The pending request is handed on only for the coin it names.
      auditCoin(market, abrv, client.coins()[abrv], pending && pending->abrv == abrv ? pending : nullptr, now, audit);
    }
  }
  for (const std::string& name : market.entryNames()) {
    if (known.count(name) != 0) continue;
    if (isTemporaryName(name)) {
      // A kill may leave these behind, so they are counted but are no problem yet. The test
      // requires them to be gone after the restart.
      ++audit.temporaryFiles;
    } else {
      ++audit.strayFiles;
      audit.problems.push_back("unexpected entry " + name);
    }
  }
  return audit;
}

// The public view of one listed coin.
struct ListedCoin {
  std::string Abrv;
  long long Value = 0;
  long long Amount = 0;
  long long Timestamp = 0;
};

// Parses {"KEY":{...},...} of a listing whose keys and Abrv need no escapes.
std::optional<std::map<std::string, ListedCoin>> parseListing(std::string_view body) {
  std::map<std::string, ListedCoin> coins;
  // The shortest valid body is "{}\n", three bytes. The size is tested first because front() and
  // the substr need it, and the fixed ending keeps body[at] in range in the loop.
  if (body.size() < 3 || body.front() != '{' || body.substr(body.size() - 2) != "}\n") return std::nullopt;
  std::size_t at = 1;
  while (body[at] == '"') {
    const std::size_t keyEnd = body.find('"', at + 1);
    if (keyEnd == std::string_view::npos || body.compare(keyEnd + 1, 2, ":{") != 0) return std::nullopt;
    // The first closing brace is taken as the end of the object, which holds only while the listed
    // objects contain no nested object and no brace inside a string.
    const std::size_t objectEnd = body.find('}', keyEnd);
    if (objectEnd == std::string_view::npos) return std::nullopt;
    const std::string_view object = body.substr(keyEnd + 2, objectEnd + 1 - (keyEnd + 2));
    const auto abrv = stringMember(object, "Abrv");
    const auto value = integerMember(object, "Value");
    const auto amount = integerMember(object, "Amount");
    const auto timestamp = integerMember(object, "Timestamp");
    if (!abrv || !value || !amount || !timestamp) return std::nullopt;
    coins[std::string(body.substr(at + 1, keyEnd - at - 1))] = ListedCoin{*abrv, *value, *amount, *timestamp};
    at = objectEnd + 1;
    if (body[at] == ',') ++at;
  }
  // The loop must stop exactly at the outer closing brace. For "{}\n" that is index 1, which
  // equals 3 - 2; text left over between the last object and the brace fails here.
  if (at != body.size() - 2) return std::nullopt;
  return coins;
}

// Each round runs the clients, kills the service, audits the files as the kill left them,
// restarts, compares the service with the files and lets the clients adopt them.
class FaultCrashTest : public MarketTest {
 protected:
  // After a restart the listing holds exactly the whole coin files, and each
  // coin viewed by its file's signature shows the file's six fields.
  void expectServiceLoadedFiles(int kill) {
    const HttpResponse listing = call("/list_coins");
    ASSERT_EQ(listing.status, 200) << "after kill " << kill << ": " << listing.error;
    const auto listed = parseListing(listing.body);
    ASSERT_TRUE(listed) << "after kill " << kill << ": malformed listing " << listing.body;
    std::map<std::string, CoinRecord> files;
    for (const std::string& name : market_.entryNames()) {
      // Coin names have 3 to 6 bytes; other entries are not expected in the listing.
      if (name.size() < 3 || name.size() > 6) continue;
      const auto content = market_.readFile(name);
      if (const auto file = content ? parseCoinFile(*content) : std::nullopt) files[name] = *file;
    }
    std::set<std::string> listedNames, fileNames;
    for (const auto& [name, coin] : *listed) listedNames.insert(name);
    for (const auto& [name, coin] : files) fileNames.insert(name);
    EXPECT_EQ(listedNames, fileNames) << "after kill " << kill;
    for (const auto& [name, file] : files) {
      const auto found = listed->find(name);
      // The set comparison above has already reported a missing name; this only avoids reading
      // through end().
      if (found == listed->end()) continue;
      EXPECT_EQ(found->second.Abrv, file.Abrv) << name;
      EXPECT_EQ(found->second.Value, file.Value) << name;
      EXPECT_EQ(found->second.Amount, file.Amount) << name;
      EXPECT_EQ(found->second.Timestamp, file.Timestamp) << name;
    }
    HttpConnection viewer;
    ASSERT_TRUE(viewer.connect(port())) << viewer.error();
    for (const auto& [name, file] : files) {
      // Views by the signature in the file, so after a cut-off update this also shows that the
      // service took up the file's new signature.
      const std::string target = "/view_coin?" + query({{"abrv", name}, {"signature", file.Signature}});
      ASSERT_TRUE(viewer.sendRaw(formatRequest("GET", target, {{"Host", "127.0.0.1"}}))) << viewer.error();
      const std::optional<HttpResponse> view = viewer.readResponse();
      ASSERT_TRUE(view) << name << ": " << viewer.error();
      const std::optional<CoinRecord> shown = parseCoinAnswer(view->body);
      EXPECT_TRUE(shown && fileForm(*shown) == fileForm(file))
          << "after kill " << kill << ", " << name << " shows " << view->body;
    }
  }

  // After a kill the files are the truth the restarted service starts from.
  void adoptFiles(std::vector<CrashClient>& clients) {
    // Settles whether each cut-off request took effect, and gives the clients the signatures the
    // next round needs. It overwrites what the audit compares with, so it must run after
    // auditMarket and before the next run.
    for (CrashClient& client : clients) {
      for (const std::string& abrv : client.names()) {
        CoinState& state = client.coins()[abrv];
        const auto content = market_.readFile(abrv);
        const auto file = content ? parseCoinFile(*content) : std::nullopt;
        state.exists = file.has_value();
        if (file) state.record = *file;
      }
    }
  }
};

TEST_F(FaultCrashTest, EveryKillLeavesWholeAnsweredCoinFilesThatRestartLoads) {
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  std::vector<CrashClient> clients;
  clients.reserve(kClientThreads);
  for (int id = 0; id < kClientThreads; ++id) clients.emplace_back(id, random());

  int kills = 0;
  int partialFiles = 0, lostFiles = 0, strayFiles = 0, temporaryFiles = 0;
  const auto deadline = Clock::now() + kKillBudget;
  while (kills < kMaxKills && Clock::now() < deadline) {
    // Shared with the threads by reference, so the threads must be joined before this round's
    // scope ends. Every break and ASSERT below comes after the join.
    std::atomic<bool> stop{false};
    std::atomic<int> answeredNow{0};
    std::vector<std::thread> threads;
    for (CrashClient& client : clients) {
      // The round number handed over is the count before this kill, so metadata with "-r0" belongs
      // to what the messages call kill 1.
      threads.emplace_back(
          [&client, &stop, &answeredNow, port = port(), kills] { client.run(port, kills, stop, answeredNow); });
    }
    // Kill mid-stream: once writes are flowing, after a random few milliseconds.
    const auto firstAnswerBy = Clock::now() + kFirstAnswerWait;
    while (answeredNow.load() == 0 && Clock::now() < firstAnswerBy) std::this_thread::sleep_for(milliseconds(1));
    // The remainder runs from 0 to 39, so the pause is 1 to 40 ms, both included.
    std::this_thread::sleep_for(milliseconds(kMinKillDelayMs + random() % (kMaxKillDelayMs - kMinKillDelayMs + 1)));
    // The kill comes before stop is set. The other way round, clients could finish their requests
    // and leave, and the kill would hit an idle service.
    server_->kill();
    stop = true;
    // The audit reads the clients' states without a lock, so all threads must have ended first.
    for (std::thread& thread : threads) thread.join();
    ++kills;

    for (CrashClient& client : clients) {
      for (const std::string& error : client.errors()) ADD_FAILURE() << "round " << kills << ": " << error;
    }
    // Done before the restart, so that it sees the files just as the kill left them.
    const KillAudit audit = auditMarket(market_, clients);
    partialFiles += audit.partialFiles;
    lostFiles += audit.lostFiles;
    strayFiles += audit.strayFiles;
    // Replaced each round rather than summed, so the figure printed is that of the last audited
    // kill.
    temporaryFiles = audit.temporaryFiles;
    for (const std::string& problem : audit.problems) ADD_FAILURE() << "after kill " << kills << ": " << problem;
    if (HasFailure()) break;

    ASSERT_TRUE(server_->restart()) << server_->error();
    for (const std::string& name : market_.entryNames()) {
      EXPECT_FALSE(isTemporaryName(name)) << "after kill " << kills << ", start left " << name;
    }
    expectServiceLoadedFiles(kills);
    // An ASSERT inside expectServiceLoadedFiles returns only from that method, so the loop has to
    // check for failures itself.
    if (HasFailure()) break;
    adoptFiles(clients);
  }

  int answered = 0;
  for (const CrashClient& client : clients) answered += client.answered();
  // A failure ends the loop in the round where it appears, so the last kill is then not counted as
  // survived.
  std::printf(
      "[figure] kills survived: %d, partial files: %d, lost files: %d, stray files: %d, "
      "leftover temporary files: %d, answered writes: %d (seed %u)\n",
      HasFailure() ? kills - 1 : kills, partialFiles, lostFiles, strayFiles, temporaryFiles, answered, seed);
  // After a failure the loop may have stopped early, and a low count would only add a second,
  // misleading message.
  if (!HasFailure()) {
    EXPECT_GE(kills, 3) << "too few kills within the time budget to say anything";
  }
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace corvane::testing
