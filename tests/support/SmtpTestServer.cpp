/*
 * Runs a Python SMTP server as a child process and reads back what it received. The constructor
 * turns the options into arguments and learns the port from the script's first line; after that
 * the two sides meet in the mail folder, which the readers go through afresh on each call.
 */
#include "tests/support/SmtpTestServer.h"

#include <cstdio>

TSmtpTestServer::TSmtpTestServer(const TSmtpServerOptions& options)
{
    std::vector<std::string> args = {"--maildir", FMailDir.Path(), "--tls", options.Tls};
    if (options.Certificate)
        args.insert(args.end(), {"--cert", options.Certificate->CertFile, "--key", options.Certificate->KeyFile});
    if (!options.Auth.empty())
        args.insert(args.end(), {"--auth", options.Auth});
    if (options.AuthRequired)
        args.push_back("--auth-required");
    if (options.NoCramMd5)
        args.push_back("--no-cram-md5");
    for (const auto& r : options.Reject)
        args.insert(args.end(), {"--reject", r});
    if (options.Stall)
        args.push_back("--stall");
    if (options.Port)
        args.insert(args.end(), {"--port", std::to_string(options.Port)});
    for (const auto& d : options.Defer)
        args.insert(args.end(), {"--defer", d});
    if (!options.XOAuth2.empty())
        args.insert(args.end(), {"--xoauth2", options.XOAuth2});
    // DropAt is passed only with a positive count: DropEvery 3 gives --drop-every 3 and --drop-at,
    // while 0 gives neither.
    if (options.DropEvery > 0)
        args.insert(args.end(), {"--drop-every", std::to_string(options.DropEvery), "--drop-at", options.DropAt});
    FProcess.emplace("smtp_server.py", args);
    // A first line of "PORT 2525" sets FPort to 2525; an empty or different line converts nothing,
    // so the constructor throws.
    if (std::sscanf(FProcess->FirstLine().c_str(), "PORT %d", &FPort) != 1)
        throw std::runtime_error("smtp_server.py did not report its port: " + FProcess->FirstLine());
}

std::size_t TSmtpTestServer::Count() const
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FMailDir.Path()))
        n += entry.path().extension() == ".json";
    return n;
}

std::vector<nlohmann::json> TSmtpTestServer::Messages() const
{
    std::vector<std::pair<int, nlohmann::json>> found;
    for (const auto& entry : std::filesystem::directory_iterator(FMailDir.Path())) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path());
        // Sorting by number rather than by name puts 10.json after 9.json; a stem that does not
        // start with a number makes std::stoi throw.
        found.emplace_back(std::stoi(entry.path().stem().string()), nlohmann::json::parse(in));
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<nlohmann::json> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

std::vector<nlohmann::json> TSmtpTestServer::XOAuth2Attempts() const
{
    std::vector<nlohmann::json> attempts;
    // If the file does not exist, the stream fails to open, the loop ends at once and the list is
    // empty.
    std::ifstream in(FMailDir / "xoauth2.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            attempts.push_back(nlohmann::json::parse(line));
    return attempts;
}

// Only the process goes; the mail folder stays, so the readers still work afterwards.
void TSmtpTestServer::Stop() { FProcess.reset(); }
