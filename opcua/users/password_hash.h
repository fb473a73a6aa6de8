#pragma once
// Salted slow password hashes: PBKDF2-HMAC-SHA256 with a random 16-byte
// salt. The text keeps its parameters ("pbkdf2-sha256$ITERATIONS$SALT$KEY",
// salt and key in hex) so the work factor can be raised later without
// invalidating the hashes already stored.
#include <string>
#include <string_view>

namespace kelm::opcua::users {

// About a quarter of a second per check on this class of machine: slow
// enough to make guessing expensive, fast enough for a session login.
inline constexpr unsigned kDefaultIterations = 300000;
inline constexpr unsigned kMinIterations = 1000;
inline constexpr unsigned kMaxIterations = 10000000;

// A new hash of `password`; empty when the random source fails.
std::string hashPassword(std::string_view password, unsigned iterations = kDefaultIterations);

// Whether `stored` is a hash this code can check.
bool wellFormedHash(std::string_view stored);

// Whether `password` gives `stored`, compared in constant time. False for
// a hash that is not well formed.
bool verifyPassword(std::string_view password, std::string_view stored);

// Spends the same work as a check of a real hash, so that an unknown user
// name is not told apart from a wrong password by the answer time.
void spendVerificationWork(std::string_view password);

}  // namespace kelm::opcua::users
