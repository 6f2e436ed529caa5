/*
 * Turns credentials into their stored text and back, and reads those held in the local settings.
 * Encoding converts the hexadecimal key to bytes, pads the plain text, enciphers it under a random
 * initialisation vector and writes vector plus ciphertext as Base64. Decoding takes those steps
 * backwards and checks the padding last. The functions that work on settings look up the key and
 * the stored text by name and pass them through this pair, so a malformed key, text or padding
 * surfaces as ECredentialError.
 */
#include "common/Credentials.h"

#include <nettle/base64.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <sys/random.h>

#include <atomic>
#include <cctype>
#include <vector>

#include "common/LocalSettings.h"

namespace {

constexpr std::size_t kBlock = BLOWFISH_BLOCK_SIZE;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

blowfish_ctx MakeContext(const std::string& key)
{
    // Checked before Nettle sees the key. KeyBytes yields 20 bytes, but the CBC functions can be
    // called directly with a key of another length.
    if (key.size() < BLOWFISH_MIN_KEY_SIZE || key.size() > BLOWFISH_MAX_KEY_SIZE)
        throw ECredentialError("the credential key has an invalid length");
    blowfish_ctx ctx{};
    if (!blowfish_set_key(&ctx, key.size(), Bytes(key)))
        throw ECredentialError("the credential key is a weak Blowfish key");
    return ctx;
}

void CheckBlocks(const std::string& iv, const std::string& data)
{
    // Nettle's CBC functions work on whole blocks only. Empty data passes, as 0 % 8 is 0, and
    // gives an empty result.
    if (iv.size() != kBlock || data.size() % kBlock != 0)
        throw ECredentialError("the enciphered credential is not made of whole blocks");
}

std::string KeyBytes(const std::string& keyHex)
{
    if (keyHex.size() != 40)
        throw ECredentialError("the credential key must be 40 hexadecimal digits");
    return HexToBytes(keyHex);
}

std::string RandomBytes(std::size_t n)
{
    std::string out(n, '\0');
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so each turn continues where the last one
    // stopped.
    while (got < n) {
        ssize_t r = getrandom(out.data() + got, n - got, 0);
        if (r < 0)
            throw ECredentialError("no random numbers available");
        got += static_cast<std::size_t>(r);
    }
    return out;
}

}  // namespace

std::string HexToBytes(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        throw ECredentialError("odd number of hexadecimal digits");
    // Letters of either case count from 10: "3F" gives 3 * 16 + 15 = 63.
    auto digit = [](char c) -> int {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw ECredentialError("invalid hexadecimal digit");
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    return out;
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), Bytes(bytes));
    return out;
}

std::string Base64Decode(const std::string& text)
{
    // This length is an upper bound: 24 characters reserve 18 bytes, though with two '=' at the
    // end they hold 16. The decoder sets length to the bytes written, and the string is cut to
    // that.
    std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::size_t length = out.size();
    if (!base64_decode_update(&ctx, &length, Bytes(out), text.size(), text.data()) || !base64_decode_final(&ctx))
        throw ECredentialError("the enciphered credential is not valid Base64");
    out.resize(length);
    return out;
}

std::string BlowfishCBCEncrypt(const std::string& key, const std::string& iv, const std::string& data)
{
    CheckBlocks(iv, data);
    blowfish_ctx ctx = MakeContext(key);
    // Nettle overwrites the vector with the last ciphertext block as it goes, so it gets a copy.
    std::string chain = iv;
    std::string out(data.size(), '\0');
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), kBlock, Bytes(chain), data.size(),
                Bytes(out), Bytes(data));
    return out;
}

std::string BlowfishCBCDecrypt(const std::string& key, const std::string& iv, const std::string& data)
{
    CheckBlocks(iv, data);
    blowfish_ctx ctx = MakeContext(key);
    std::string chain = iv;
    std::string out(data.size(), '\0');
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_decrypt), kBlock, Bytes(chain), data.size(),
                Bytes(out), Bytes(data));
    return out;
}

std::string EncodeCredential(const std::string& plain, const std::string& keyHex)
{
    std::string key = KeyBytes(keyHex);
    std::string padded = plain;
    // Padding is added even to a plain text of whole blocks: 5 bytes get three bytes of value 3, 8
    // bytes get eight of value 8. The last byte therefore tells DecodeCredential how much to
    // remove.
    padded.append(kBlock - plain.size() % kBlock, static_cast<char>(kBlock - plain.size() % kBlock));
    // A new vector each time makes the same credential encipher to different text. It travels in
    // front of the ciphertext because deciphering needs it.
    std::string iv = RandomBytes(kBlock);
    return Base64Encode(iv + BlowfishCBCEncrypt(key, iv, padded));
}

std::string DecodeCredential(const std::string& stored, const std::string& keyHex)
{
    std::string key = KeyBytes(keyHex);
    std::string raw = Base64Decode(stored);
    // The least is the vector plus one block, since even an empty credential is padded to a block.
    // This also guarantees that plain.back() below has a byte to read.
    if (raw.size() < 2 * kBlock)
        throw ECredentialError("the enciphered credential is too short");
    std::string plain = BlowfishCBCDecrypt(key, raw.substr(0, kBlock), raw.substr(kBlock));
    // Deciphering under another key reports no error of its own; the wrong key shows up here, as
    // padding that does not match. With pad at most 8 and plain at least 8 bytes long, the
    // subtraction below cannot wrap.
    auto pad = static_cast<unsigned char>(plain.back());
    if (pad == 0 || pad > kBlock)
        throw ECredentialError("the enciphered credential does not fit the key");
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != pad)
            throw ECredentialError("the enciphered credential does not fit the key");
    return plain.substr(0, plain.size() - pad);
}

TDatabaseCredentials LoadDatabaseCredentials()
{
    const TLocalSettings& s = LocalSettings();
    std::string key = s.Text("credential_key");
    // The values fill TDatabaseCredentials by position, so their order must follow its fields. All
    // four share one key: a new credential_key requires each of them to be enciphered again.
    return {DecodeCredential(s.Text("db_login_user"), key), DecodeCredential(s.Text("db_login_password"), key),
            DecodeCredential(s.Text("db_encryption_password"), key), DecodeCredential(s.Text("db_signature"), key)};
}

bool IsBuiltInLogin(const TDatabaseCredentials& credentials)
{
    // The plain passwords are compared because the random vector makes stored texts differ even
    // for equal passwords. The default is deciphered under the default key, whatever key the
    // installation has set.
    const std::string builtIn = DecodeCredential(TLocalSettings::DefaultValue("db_login_password"),
                                                 TLocalSettings::DefaultValue("credential_key"));
    return credentials.LoginPassword == builtIn;
}

std::optional<std::string> BuiltInCredentialsNotice(const TDatabaseCredentials& credentials)
{
    static std::atomic<bool> said{false};
    // The order matters: the flag is set only once a built-in login is seen, so other credentials
    // do not use up the notice. The atomic exchange lets one thread alone find it false.
    if (!IsBuiltInLogin(credentials) || said.exchange(true))
        return std::nullopt;
    return "the built-in database credentials are in use; set db_login_user and db_login_password in " +
           TLocalSettings::DefaultPath();
}

std::string EncipherCredential(const std::string& plain)
{
    return EncodeCredential(plain, LocalSettings().Text("credential_key"));
}

std::string LocalSecret(const std::string& key)
{
    const TLocalSettings& s = LocalSettings();
    const std::string value = s.Text(key);
    const std::string prefix = kEncipheredPrefix;
    // Searching backwards from position 0 can match only at the start, so a mark further inside
    // the value leaves it as plain text.
    if (value.rfind(prefix, 0) != 0)
        return value;
    try {
        return DecodeCredential(value.substr(prefix.size()), s.Text("credential_key"));
    } catch (const ECredentialError& e) {
        throw ECredentialError(key + " cannot be deciphered under credential_key: " + e.what());
    }
}
