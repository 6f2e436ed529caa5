// TfrmMain's cycle steps that check and complete what LoadSettings read: the
// settings check, the label captions and the pruning of old log files.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/LocalSettings.h"
#include "service/Globals.h"
#include "service/LogFolders.h"
#include "service/Main.h"
#include "service/ServiceLog.h"

namespace fs = std::filesystem;

namespace {

bool FileExists(const std::string& name)
{
    // The error_code overload answers false instead of throwing when the path cannot be examined.
    // An empty name counts as missing.
    std::error_code ec;
    return !name.empty() && fs::is_regular_file(name, ec);
}

// One settings check: whether it failed and the message it logs then.
struct TCheck {
    bool Failed;
    std::string Message;
};

TCheck TemplateMissing(const std::string& path, const char* prefix)
{
    // Each prefix ends in an open parenthesis that is closed here. An unset path fails too, so an
    // empty email phone template logs both E104 and E106, the latter with "()".
    return {!FileExists(path), prefix + path + ") does not exist!"};
}

// Logs every failed check; true when none failed.
bool Report(std::initializer_list<TCheck> checks)
{
    bool ok = true;
    // There is no early exit, and the lines come out in the order of the list. The messages are
    // built before this runs, even when nothing failed.
    for (const auto& c : checks)
        if (c.Failed) {
            LogError(c.Message);
            ok = false;
        }
    return ok;
}

bool CheckEmailSettings()
{
    // E102 and E103 apply only to an account that needs a username. With method 4 and a token URL
    // set, E103 alone falls away; the username is still required.
    const bool needAccount = !Global.SMTPUsernameNotRequired;
    // An XOAUTH2 account whose token comes from its endpoint needs no password.
    const bool tokenFromEndpoint =
        Global.AuthenticationMethods.AuthenticationMethod == kXOAuth2AuthenticationMethod &&
        !LocalSettings().Text("smtp_oauth_token_url").empty();
    return Report({
        {Global.SMTPServer.empty(), "ERROR (E100): An SMTP Server has not been specified!"},
        {Global.SMTPPort == 0, "ERROR (E101): An SMTP Port has not been specified!"},
        {needAccount && Global.SMTPUsername.empty(), "ERROR (E102): An SMTP Account Username has not been specified!"},
        {needAccount && !tokenFromEndpoint && Global.SMTPPassword.empty(), "ERROR (E103): An SMTP Account Password has not been specified!"},
        {Global.EmailPhoneMessageTemplate.empty(),
         "ERROR (E104): The Email Phone Message Template has not been specified!"},
        {Global.EmailTextMessageTemplate.empty(), "ERROR (E105): The Email Text Message Template has not been specified!"},
        TemplateMissing(Global.EmailPhoneMessageTemplate, "ERROR (E106): The specified Email Phone Message Template ("),
        TemplateMissing(Global.EmailTextMessageTemplate, "ERROR (E107): The specified Email Text Message Template ("),
    });
}

// Added after the other codes, so reported after them: the email processors
// need a sender address and would otherwise refuse every batch.
bool CheckSenderAddress()
{
    // npos means empty or nothing but spaces and tabs, so a blank address fails as an unset one
    // does.
    return Report({{Global.SenderEmail.find_first_not_of(" \t") == std::string::npos,
                    "ERROR (E122): A Sender Email Address has not been specified!"}});
}

bool CheckSMSSettings()
{
    return Report({
        {Global.SMSSettings.Provider.empty(), "ERROR (E108): An SMS Gateway has not been selected!"},
        {Global.SMSPhoneMessageTemplate.empty(), "ERROR (E109): The SMS Phone Message Template has not been specified!"},
        {Global.SMSTextMessageTemplate.empty(), "ERROR (E110): The SMS Text Message Template has not been specified!"},
        TemplateMissing(Global.SMSPhoneMessageTemplate, "ERROR (E111): The specified SMS Phone Message Template ("),
        TemplateMissing(Global.SMSTextMessageTemplate, "ERROR (E112): The specified SMS Text Message Template ("),
    });
}

bool CheckPushoverSettings()
{
    return Report({
        {Global.PushoverSettings.ApplicationKey.empty(),
         "ERROR (E113): A Pushover Application Key has not been specified!"},
        {Global.PushoverSettings.UserKey.empty(), "ERROR (E114): A Pushover User Key has not been specified!"},
        {Global.PushoverPhoneMessageTemplate.empty(),
         "ERROR (E115): The Pushover Phone Message Template has not been specified!"},
        {Global.PushoverTextMessageTemplate.empty(),
         "ERROR (E116): The Pushover Text Message Template has not been specified!"},
        TemplateMissing(Global.PushoverPhoneMessageTemplate,
                        "ERROR (E117): The specified Pushover Phone Message Template ("),
        TemplateMissing(Global.PushoverTextMessageTemplate,
                        "ERROR (E118): The specified Pushover Text Message Template ("),
    });
}

// The fourteen label names, the caption field each fills and its built-in text.
struct TLabelField {
    // Compared exactly, case included, and not always the field's own name: "WillDropByAgainLabel"
    // fills WillDropBy.
    const char* Name;
    // A pointer to member lets the loading and default loops write any caption without a branch
    // for each label.
    std::string TMessageLabels::*Field;
    const char* Default;
};
// Covers every member of TMessageLabels; a caption added there needs a row here, or neither loop
// fills it.
const TLabelField kLabelFields[] = {
    {"ToLabel", &TMessageLabels::ToLabel, "To"},
    {"CallerLabel", &TMessageLabels::CallerLabel, "Caller"},
    {"FromLabel", &TMessageLabels::FromLabel, "From"},
    {"MessageTitleLabel", &TMessageLabels::MessageTitle, "While You Were Out"},
    {"PhonedLabel", &TMessageLabels::Phoned, "&Phoned"},
    {"ReturnedYourCallLabel", &TMessageLabels::ReturnedCall, "&Returned your call"},
    {"CameToSeeYouLabel", &TMessageLabels::CameToSeeYou, "&Came to see you"},
    {"NoActionRequiredLabel", &TMessageLabels::NoActionReq, "&No action required"},
    {"PleasePhoneLabel", &TMessageLabels::PleasePhone, "P&lease phone"},
    {"WillPhoneAgainLabel", &TMessageLabels::WillPhoneAgain, "&Will phone again"},
    {"WillDropByAgainLabel", &TMessageLabels::WillDropBy, "Will &drop by again"},
    {"WantsToSeeYouLabel", &TMessageLabels::WantsToSeeYou, "Wants to &see you"},
    {"WillBeInAtLabel", &TMessageLabels::WillBeInAt, "Will &be in at"},
    {"SubjectLabel", &TMessageLabels::Subject, "Subject"},
};

}  // namespace

// Only enabled channels are checked, but one failure stops delivery for all of them, since
// RunConnectedSteps delivers only on true. With no channel enabled the result is true.
bool TfrmMain::CheckSettings()
{
    bool ok = true;
    try {
        // The &= evaluates its right side even when ok is already false, so one cycle reports the
        // problems of every enabled channel.
        if (Global.ProcessEmails)
            ok &= CheckEmailSettings();
        if (Global.ProcessSMS)
            ok &= CheckSMSSettings();
        if (Global.ProcessPushover)
            ok &= CheckPushoverSettings();
        if (Global.ProcessEmails)
            ok &= CheckSenderAddress();
    } catch (const std::exception& e) {
        // An exception skips the checks still to come and counts as a failure, so the cycle goes
        // on to its end without delivering.
        LogError(std::string("ERROR (E119): ") + e.what());
        ok = false;
    }
    return ok;
}

// Deliver calls this in a whole cycle only; a short pass uses the captions still in Global.
void TfrmMain::LoadMessageLabels()
{
    TLabelList labels;
    FdmMain.LoadLabels(labels);
    if (labels.empty()) {
        LoadDefaultLabels();
        return;
    }
    // Names outside the table are ignored, and if a name occurs twice its last caption wins.
    for (const auto& label : labels)
        for (const auto& field : kLabelFields)
            if (label.LabelName == field.Name)
                Global.MessageLabels.*field.Field = label.LabelCaption;
}

void TfrmMain::LoadDefaultLabels()
{
    for (const auto& field : kLabelFields)
        Global.MessageLabels.*field.Field = field.Default;
}

void TfrmMain::DeleteOldLogFiles()
{
    if (!Global.LimitLogs)
        return;
    // The activity and error logs, then the processor and SMS logs of the data
    // folder by the same count; the current day's files always stay.
    const std::string today = FormatLogDate();
    // Each pair refers to the folder name in Global without copying it. Both rules use the one
    // date read above, so midnight cannot split them.
    const std::pair<const std::string&, TLogPruning> folders[] = {
        {Global.LogFolder, LogFolderPruning(today)},
        {Global.ApplicationDataFolder, DataFolderPruning(today)},
    };
    for (const auto& [folder, pruning] : folders) {
        // Caught for each folder, so a failure in one still lets the other be pruned, and
        // RunConnectedSteps goes on to ApplyCheckTime and the disconnect.
        try {
            // The count holds per folder: a maximum of 30 leaves up to 30 counted files in each.
            PruneLogFiles(folder, pruning, Global.MaximumLogCount);
        } catch (const std::exception& e) {
            WriteErrorLog(e.what());
        }
    }
}
