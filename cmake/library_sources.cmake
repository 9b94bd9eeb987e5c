# The sources of the service's library: every source of src/ but start-up's
# main, relative to the project's root. The main build and the fuzz build
# (fuzz/CMakeLists.txt) both build the library from this one list.
set(corvane_library_sources
  src/banner.cc
  src/routes.cc
  src/text/decimal.cc
  src/text/json_writer.cc
  src/text/percent_encoding.cc
  src/text/query.cc
  src/text/shared_text.cc
  src/system/memory_return.cc
  src/system/process_limits.cc
  src/system/secrets.cc
  src/system/whole_file.cc
  src/http/answer_head.cc
  src/http/connection_books.cc
  src/http/connection_state.cc
  src/http/head_budget.cc
  src/http/held_budget.cc
  src/http/http_connection.cc
  src/http/http_date.cc
  src/http/http_server.cc
  src/http/idle_connections.cc
  src/http/request_reader.cc
  src/http/request_routing.cc
  src/http/request_target.cc
  src/coins/coin.cc
  src/coins/coin_file.cc
  src/coins/coin_file_turns.cc
  src/coins/coin_listing.cc
  src/coins/coin_scan.cc
  src/market/accounts.cc
  src/market/coin_requests.cc
  src/market/database.cc
  src/market/request_conventions.cc
  src/market/trading.cc
)
