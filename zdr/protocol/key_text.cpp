/*
 * Converts keys to and from their prefixed Base64 text, generates new pairs through libsodium and
 * wipes key bytes. Both parsers decode into a local array through decode_key_text and touch the
 * caller's key only after that succeeds. The presence flags are cleared before key bytes are
 * replaced by parsing or generation and set again at the end, so a failure midway leaves a pair
 * marked as absent.
 */
#include "zdr/protocol/key_text.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

namespace zdr::crypto {

namespace {

constexpr char ignored_characters[] = "\n\t \n\r";

// Decodes the Base64 part of a key text with `prefix` into `out`. The
// decoding buffer is wiped before it is freed, whatever the outcome.
bool decode_key_text(std::string_view text, char prefix, std::array<std::uint8_t, key_bytes>& out)
{
    // The prefix must be the very first character: white space is skipped only after it.
    if (text.empty() || text.front() != prefix) return false;
    const std::string_view b64 = text.substr(1);
    // Base64 text is longer than what it decodes to, so its own length is room enough; the extra
    // byte keeps the buffer from being empty when the text is a bare prefix.
    std::vector<unsigned char> decoded(b64.size() + 1, 0);
    std::size_t decoded_size = 0;
    // With a null end pointer libsodium fails if any text is left unparsed, so trailing characters
    // outside the ignored set are refused.
    const int rc = sodium_base642bin(decoded.data(), decoded.size(), b64.data(), b64.size(), ignored_characters,
                                     &decoded_size, nullptr, sodium_base64_VARIANT_ORIGINAL);
    const bool ok = rc == 0 && decoded_size == key_bytes;
    if (ok) std::memcpy(out.data(), decoded.data(), key_bytes);
    sodium_memzero(decoded.data(), decoded.size());
    return ok;
}

std::string format_key(char prefix, const std::array<std::uint8_t, key_bytes>& key)
{
    // The macro counts the terminating zero: 44 characters and 1 byte for 32 key bytes.
    char text[sodium_base64_ENCODED_LEN(key_bytes, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string result;
    // Reserving first keeps the string from reallocating and leaving part of a secret key in freed
    // memory.
    result.reserve(key_text_size);
    result.push_back(prefix);
    result.append(text);
    sodium_memzero(text, sizeof text);
    return result;
}

bool sodium_ready() noexcept
{
    // Runs once, and a failure is remembered. sodium_init returns 1 when the library was already
    // initialised, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

key_pair& key_pair::operator=(const key_pair& other) noexcept
{
    if (this != &other) {
        public_bytes = other.public_bytes;
        secret_bytes = other.secret_bytes;
        public_present = other.public_present;
        secret_present = other.secret_present;
    }
    return *this;
}

key_pair::~key_pair() { wipe(); }

void key_pair::wipe() noexcept
{
    public_present = false;
    secret_present = false;
    // sodium_memzero is not optimised away, as a plain memset just before destruction could be.
    sodium_memzero(secret_bytes.data(), secret_bytes.size());
    sodium_memzero(public_bytes.data(), public_bytes.size());
}

error_code parse_secret_key(key_pair& pair, std::string_view text)
{
    std::array<std::uint8_t, key_bytes> secret{};
    const bool decoded = decode_key_text(text, 'S', secret);
    // `secret` is still all zero here, since decode_key_text writes its output only on success.
    if (!decoded) return error::invalid_key;
    pair.public_present = false;
    pair.secret_present = false;
    pair.secret_bytes = secret;
    sodium_memzero(secret.data(), secret.size());
    if (crypto_scalarmult_base(pair.public_bytes.data(), pair.secret_bytes.data()) != 0) return error::invalid_key;
    pair.public_present = true;
    pair.secret_present = true;
    return {};
}

error_code parse_public_key(public_key& key, std::string_view text)
{
    std::array<std::uint8_t, key_bytes> bytes{};
    if (!decode_key_text(text, 'P', bytes)) return error::invalid_key;
    key.present = false;
    key.bytes = bytes;
    key.present = true;
    return {};
}

// The presence flags are not consulted: a wiped pair would give a well-formed text of zero bytes,
// so callers check them first.
std::string format_secret_key(const key_pair& pair) { return format_key('S', pair.secret_bytes); }

std::string format_public_key(const key_pair& pair) { return format_key('P', pair.public_bytes); }

int generate_box_key_pair(key_pair& pair) noexcept
{
    // Without a working library the pair is left untouched and -1 returned.
    if (!sodium_ready()) return -1;
    pair.public_present = false;
    pair.secret_present = false;
    const int rc = crypto_box_keypair(pair.public_bytes.data(), pair.secret_bytes.data());
    if (rc == 0) pair.public_present = pair.secret_present = true;
    return rc;
}

int generate_kx_key_pair(key_pair& pair) noexcept
{
    if (!sodium_ready()) return -1;
    pair.public_present = false;
    pair.secret_present = false;
    const int rc = crypto_kx_keypair(pair.public_bytes.data(), pair.secret_bytes.data());
    if (rc == 0) pair.public_present = pair.secret_present = true;
    return rc;
}

} // namespace zdr::crypto
