// OrvaletManager6: the administrator's desktop program for the Orvalet 6
// service.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "manager/ManagerDataModule.h"
#include "manager/ErrorDialogs.h"
#include "common/LocalSettings.h"
#include "manager/ManagerMain.h"
#include "manager/ManagerApplication.h"
#include "manager/MessageDialogs.h"
#include "common/Version.h"

namespace {

void PrintHelp()
{
    std::printf(
        "Usage: OrvaletManager6 [--help | --version]\n"
        "\n"
        "Orvalet Manager: configures the Orvalet 6 service, shows its message queue\n"
        "and activity logs, installs, starts and stops it, and asks it to send at once.\n"
        "\n"
        "  --help     show this text and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "Local settings are read from the file named by ORVALET_CONF\n"
        "(default %s); the keys it may hold:\n",
        TLocalSettings::DefaultPath().c_str());
    // Keys() returns the array and sets count to its length, so it has to be called before the
    // loop.
    std::size_t count = 0;
    const TLocalSettingKey* keys = TLocalSettings::Keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Credentials and their key are not shown, not even enciphered.
        const std::string name = keys[i].Name;
        // rfind with position 0 matches only at the start of the name: "db_host" would match,
        // "my_db_host" would not. "credential" may stand anywhere. For both, the meaning is
        // printed without the default.
        if (name.rfind("db_", 0) == 0 || name.find("credential") != std::string::npos)
            std::printf("  %-32s %s\n", keys[i].Name, keys[i].Meaning);
        else
            std::printf("  %-32s %s (default: \"%s\")\n", keys[i].Name, keys[i].Meaning, keys[i].Default);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace manager;
    // These options are answered before the application object exists, so they work without a
    // display. They win over unknown options: "--bad --help" prints the help and returns 0.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("OrvaletManager6 %s\n", ORVALET_VERSION_TEXT);
            return 0;
        }
    }

    // Qt removes the options it knows itself, such as -platform, from argv here. Whatever is left
    // after the program name is unknown, and the first such option ends the program with 2.
    TManagerApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::fprintf(stderr, "OrvaletManager6: unknown option %s (try --help)\n", argv[i]);
        return 2;
    }
    try {
        LocalSettings().Load(TLocalSettings::DefaultPath());
    } catch (const std::exception& e) {
        // Written to stderr as well as shown in a box, for a start from a terminal. The box needs
        // the application object created above.
        std::fprintf(stderr, "OrvaletManager6: %s\n", e.what());
        ShowApplicationError(QString::fromUtf8(e.what()));
        return 1;
    }
    // The error log is opened (and its folder made) at start-up.
    RunGuarded([] { ErrorLog(); });

    // The window holds on to dm, so dm is declared first: locals are destroyed in reverse order,
    // and the window goes before the data module.
    TdmMain dm;
    TfrmMain frm(dm);
    frm.show();
    return app.exec();
}
