#pragma once
// Test hooks on a real application, for a program that drives the app from outside (the test
// host): the app runs with the real clock, threads and page server, unlike the Control's. The
// shipped program never calls them.

#include <optional>
#include <string>
#include <string_view>

#include "shell/builder.h"

namespace noru::shell::testing {

// Every window the built application makes is headless: no browser starts, its page is still
// served and its state still answers.
void force_headless(Builder& builder);

// The page URL, with its token, of the window labelled `label`. For a label no window has, the
// main page under a token of that label's own, as a window the application never built would
// hold: it has no grants. None without a page server.
std::optional<std::string> page_url(const AppHandle& app, std::string_view label);

// "http://127.0.0.1:<port>", or none without a page server.
std::optional<std::string> server_origin(const AppHandle& app);

}  // namespace noru::shell::testing
