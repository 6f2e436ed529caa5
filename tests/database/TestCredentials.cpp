// Enciphered credentials: Blowfish-CBC against published vectors, the stored
// form, and the built-in values.
#include <gtest/gtest.h>

#include "common/Credentials.h"
#include "common/LocalSettings.h"

namespace {

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

const std::string kKey = "0123456789ABCDEF0123456789ABCDEF01234567";

struct TBlowfishVector {
    const char* Key;
    const char* IV;
    std::string Plain;
    const char* Cipher;
};

TEST(Credentials, BlowfishCBCMatchesPublishedVectors)
{
    const TBlowfishVector vectors[] = {
        // Eric Young's chaining-mode vector (16-byte key, 29 bytes zero-padded)
        {"0123456789ABCDEFF0E1D2C3B4A59687", "FEDCBA9876543210",
         std::string("7654321 Now is the time for ") + std::string(4, '\0'),
         "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"},
        // his variable-key-length vector for a 160-bit key (one block, zero IV = ECB)
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233", "0000000000000000", HexToBytes("FEDCBA9876543210"),
         "10851C0E3858DA9F"},
        {"0000000000000000", "0000000000000000", std::string(8, '\0'), "4EF997456198DD78"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.Key);
        std::string cipher = BlowfishCBCEncrypt(HexToBytes(v.Key), HexToBytes(v.IV), v.Plain);
        EXPECT_EQ(Hex(cipher), v.Cipher);
        EXPECT_EQ(BlowfishCBCDecrypt(HexToBytes(v.Key), HexToBytes(v.IV), cipher), v.Plain);
    }
}

TEST(Credentials, DecodesAStoredValueBuiltByHand)
{
    // IV 0102030405060708, then "Orvalet" + one padding byte 0x01, enciphered.
    std::string iv = HexToBytes("0102030405060708");
    std::string stored = Base64Encode(iv + BlowfishCBCEncrypt(HexToBytes(kKey), iv, std::string("Orvalet\x01")));
    EXPECT_EQ(DecodeCredential(stored, kKey), "Orvalet");
}

TEST(Credentials, RoundTripsAnyText)
{
    for (std::string plain : {"", "x", "exactly8", "OrvaletService", "p@ss w0rd; 'quoted' \"x\" \xC3\xA9"}) {
        std::string stored = EncodeCredential(plain, kKey);
        EXPECT_EQ(DecodeCredential(stored, kKey), plain);
        EXPECT_NE(EncodeCredential(plain, kKey), stored) << "a fresh IV each time";
    }
}

TEST(Credentials, RefusesMalformedKeysAndValues)
{
    std::string stored = EncodeCredential("secret", kKey);
    EXPECT_THROW(DecodeCredential(stored, "0123"), ECredentialError);                          // short key
    EXPECT_THROW(DecodeCredential(stored, std::string(40, 'G')), ECredentialError);            // not hex
    EXPECT_THROW(DecodeCredential("not base64 !", kKey), ECredentialError);
    EXPECT_THROW(DecodeCredential(Base64Encode("12345678"), kKey), ECredentialError);         // IV only
    EXPECT_THROW(DecodeCredential(Base64Encode("1234567890abc"), kKey), ECredentialError);    // partial block
    // Under another key the padding does not check out.
    EXPECT_THROW(DecodeCredential(stored, "FFEEDDCCBBAA99887766554433221100FFEEDDCC"), ECredentialError);
}

TEST(Credentials, BuiltInValuesDecodeAndCanBeReplaced)
{
    LocalSettings().Reset();
    TDatabaseCredentials c = LoadDatabaseCredentials();
    EXPECT_EQ(c.LoginUser, "OrvaletService");
    EXPECT_EQ(c.LoginPassword.size(), 32u);
    EXPECT_FALSE(c.EncryptionPassword.empty());
    EXPECT_FALSE(c.Signature.empty());

    // An installation replaces a value with the stored form of its own.
    LocalSettings().Set("db_login_user", EncipherCredential("SomeoneElse"));
    EXPECT_EQ(LoadDatabaseCredentials().LoginUser, "SomeoneElse");
    LocalSettings().Set("credential_key", kKey);
    LocalSettings().Set("db_login_user", EncipherCredential("Third"));
    EXPECT_EQ(DecodeCredential(LocalSettings().Text("db_login_user"), kKey), "Third");
    LocalSettings().Reset();
}

// The built-in login is every installation's: using it is said once per
// process, naming the settings to set; an installation's own login is not.
TEST(Credentials, TheBuiltInLoginIsReportedOnce)
{
    LocalSettings().Reset();
    TDatabaseCredentials own = LoadDatabaseCredentials();
    own.LoginPassword = "the installation's own";
    EXPECT_FALSE(IsBuiltInLogin(own));
    EXPECT_EQ(BuiltInCredentialsNotice(own), std::nullopt);
    const TDatabaseCredentials builtIn = LoadDatabaseCredentials();
    EXPECT_TRUE(IsBuiltInLogin(builtIn));
    EXPECT_EQ(BuiltInCredentialsNotice(builtIn),
              "the built-in database credentials are in use; set db_login_user and db_login_password in " +
                  TLocalSettings::DefaultPath());
    EXPECT_EQ(BuiltInCredentialsNotice(builtIn), std::nullopt) << "once per start";
}

}  // namespace
