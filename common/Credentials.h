#pragma once
// The database credentials: login user, login password, encryption password
// and signature. They are kept only in enciphered form, as local settings
// (db_login_user, db_login_password, db_encryption_password, db_signature)
// whose defaults are the built-in values, under a 160-bit key that is a local
// setting too (credential_key, 40 hexadecimal digits). A stored value is the
// Base64 text of an 8-byte initialisation vector followed by the Blowfish-CBC
// ciphertext of the credential (PKCS#7 padding). A credential is never logged.
#include <optional>
#include <stdexcept>
#include <string>

class ECredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The credential that a stored value holds, under the key given as 40
// hexadecimal digits. Throws ECredentialError for a malformed key or value.
std::string DecodeCredential(const std::string& stored, const std::string& keyHex);

// The stored form of a credential (fresh random initialisation vector).
std::string EncodeCredential(const std::string& plain, const std::string& keyHex);

struct TDatabaseCredentials {
    std::string LoginUser;
    std::string LoginPassword;
    std::string EncryptionPassword;
    std::string Signature;
};

// The four credentials deciphered from the local settings.
TDatabaseCredentials LoadDatabaseCredentials();

// Whether the login password is the built-in one, which every installation
// shares and anyone who reads the program can recover: good for a first
// connection to a fresh server only.
bool IsBuiltInLogin(const TDatabaseCredentials& credentials);

// When the credentials are the built-in ones, the line that says so and names
// the settings to set (db_login_user and db_login_password, enciphered, in the
// local settings file), once per process: nothing after the first time, and
// nothing for an installation's own credentials. The programs write it to
// their error log when they connect.
std::optional<std::string> BuiltInCredentialsNotice(const TDatabaseCredentials& credentials);

// The stored form of a credential under the key of the local settings
// (Orvalet6 --encipher-credential).
std::string EncipherCredential(const std::string& plain);

// What a local setting that holds a secret of the installation's own (the
// mail account's OAuth2 client secret and refresh token) is worth: its value
// as written, or, for a value written "enciphered:" + a stored form, the
// credential that form holds under credential_key. Throws ECredentialError
// naming the key (never the value) when the stored form does not decipher.
std::string LocalSecret(const std::string& key);

// The mark before a stored form in such a setting.
constexpr const char* kEncipheredPrefix = "enciphered:";

// Building blocks, exposed for tests against published vectors.
std::string HexToBytes(const std::string& hex);                 // throws ECredentialError
std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);              // throws ECredentialError
// Blowfish in CBC mode without padding; data must be whole 8-byte blocks, the
// key 8 to 56 bytes.
std::string BlowfishCBCEncrypt(const std::string& key, const std::string& iv, const std::string& data);
std::string BlowfishCBCDecrypt(const std::string& key, const std::string& iv, const std::string& data);
