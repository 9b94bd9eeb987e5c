// A test fixture with one running service in a fresh market directory, and
// small readers for members of its JSON answers.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace corvane::testing {

class MarketTest : public ::testing::Test {
 protected:
  // Starts the service on a free port; call again after stopServer() to restart it.
  void SetUp() override { startServer(); }
  void startServer();
  void stopServer();

  // Sends one request for path?query and returns the whole answer.
  HttpResponse call(std::string_view path, std::string_view query = {});
  // The body of call(), after checking it is a status-200 JSON answer.
  std::string answer(std::string_view path, std::string_view query = {});

  int port() const { return server_->port(); }

  TempDir market_;
  std::optional<ServerProcess> server_;
};

// The raw (still escaped) text of the string member name in a JSON object,
// or nullopt when there is none. Looks for the first "name":" in the text.
std::optional<std::string> stringMember(std::string_view json, std::string_view name);

// The integer member name of a JSON object, or nullopt when there is none.
std::optional<long long> integerMember(std::string_view json, std::string_view name);

// {"failure":"message"} followed by a newline.
std::string failureBody(std::string_view message);

}  // namespace corvane::testing
