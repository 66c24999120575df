// The desktop's keyring through libsecret. Kept apart from the sealed form: glib's headers stay out of
// everything else.
#include <libsecret/secret.h>

#include <random>
#include <string_view>

#include "platform/secrets.h"
#include "util/text.h"

namespace platform::secrets {
namespace {

constexpr std::string_view kMarker = "keyring1:";
constexpr std::size_t kIdLength = 16;

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "io.github.tessaly.Tessaly.Password",
      SECRET_SCHEMA_NONE,
      {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

bool IsId(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string NewId() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  while (id.size() < kIdLength) {
    unsigned value = random();
    for (int i = 0; i < 8 && id.size() < kIdLength; ++i, value >>= 4) id.push_back(kHex[value & 0xF]);
  }
  return id;
}

// One call, and once more on a fresh connection when it failed: a keyring that restarted leaves the cached
// connection with a session it no longer knows.
template <typename Call>
keyring::Result WithRetry(Call call) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    GError* error = nullptr;
    const keyring::Result result = call(&error);
    if (error == nullptr) return result;
    g_error_free(error);
    secret_service_disconnect();
  }
  return keyring::Result::kUnavailable;
}

}  // namespace

namespace keyring {

Result Store(const std::string& id, const std::string& label, const std::string& plain) {
  if (!IsId(id)) return Result::kUnavailable;
  return WithRetry([&](GError** error) {
    const gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       plain.c_str(), nullptr, error, "id", id.c_str(), nullptr);
    return stored ? Result::kDone : Result::kUnavailable;
  });
}

Result Lookup(const std::string& id, std::string& plain) {
  plain.clear();
  if (!IsId(id)) return Result::kNotFound;
  return WithRetry([&](GError** error) {
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, error, "id", id.c_str(), nullptr);
    if (found == nullptr) return Result::kNotFound;
    plain = found;
    secret_password_free(found);  // wipes it
    return Result::kDone;
  });
}

Result Remove(const std::string& id) {
  if (!IsId(id)) return Result::kNotFound;
  return WithRetry([&](GError** error) {
    return secret_password_clear_sync(Schema(), nullptr, error, "id", id.c_str(), nullptr) ? Result::kDone
                                                                                             : Result::kNotFound;
  });
}

}  // namespace keyring

bool IsKeyringMarker(const std::string& stored) {
  return util::StartsWith(stored, kMarker) && IsId(std::string_view(stored).substr(kMarker.size()));
}

std::string KeyringId(const std::string& stored) {
  return IsKeyringMarker(stored) ? stored.substr(kMarker.size()) : std::string();
}

std::string StoredForm(const std::string& plain, const std::string& previous, const std::string& label) {
  std::string id = KeyringId(previous);
  if (id.empty()) id = NewId();
  // Only a secret the keyring gives back as it was stored replaces the sealed form.
  if (keyring::Store(id, label, plain) == keyring::Result::kDone) {
    std::string back;
    const bool same = keyring::Lookup(id, back) == keyring::Result::kDone && back == plain;
    std::fill(back.begin(), back.end(), '\0');
    if (same) return std::string(kMarker) + id;
  }
  return Protect(plain);
}

std::string OpenStored(const std::string& stored, bool* ok) {
  if (!IsKeyringMarker(stored)) return Unprotect(stored, ok);
  std::string plain;
  const bool found = keyring::Lookup(KeyringId(stored), plain) == keyring::Result::kDone;
  if (ok != nullptr) *ok = found;
  return plain;
}

}  // namespace platform::secrets
