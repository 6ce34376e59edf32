/*
 * Runs the Python backend as a child process and talks to it, for tests that need a cloud at the
 * other end. The constructor has openssl sign a server certificate, starts the child and reads its
 * two ports from the first line it prints. If a step fails, ready() stays false, so a test asks it
 * before going on. Code under test is given the https address, while control() and its helpers set
 * up and inspect the backend over the plain port. The destructor stops the child and deletes its
 * folder.
 */
#pragma once

#include "cloud/HttpClient.h"
#include "tests/support/PipedChild.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

/** The stand-in backend of tests/cloud/standin_backend.py, on loopback, with a certificate
    authority made by openssl for this run and trusted through CORVANTIX_CLOUD_CA_FILE. */
class CloudStandIn
{
public:
    explicit CloudStandIn (const juce::File& folder) : dir (folder)
    {
        dir.createDirectory();
        // One authority for the whole run, named once: the upload and download workers read the
        // setting on their own threads, and changing the environment under them would race.
        const auto ca = authority();
        const auto q = [this] (const char* name) { return "'" + dir.getChildFile (name).getFullPathName() + "'"; };
        const auto inAuthority = [&ca] (const char* name) { return "'" + ca.getChildFile (name).getFullPathName() + "'"; };
        const juce::String cmd = "cd " + q ("") + " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null"
                                 " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
                                 " && openssl x509 -req -in server.csr -CA " + inAuthority ("ca.pem") + " -CAkey " + inAuthority ("ca.key")
                                 + " -CAcreateserial -CAserial server.srl -out server.pem -days 2 -extfile ext.cnf 2>/dev/null";
        // authority() returns its folder even when openssl failed there, hence the check for the
        // file itself.
        okCerts = ca.getChildFile ("ca.pem").existsAsFile() && std::system (cmd.toRawUTF8()) == 0;

        if (! okCerts)
            return;
        int fromChild = -1;
        // execlp replaces the process that calls it, so it has to run in the child. It returns
        // only if python3 could not be started.
        pid = testsupport::forkWithPipes ([this]
        {
            const auto cert = dir.getChildFile ("server.pem").getFullPathName().toStdString();
            const auto key = dir.getChildFile ("server.key").getFullPathName().toStdString();
            ::execlp ("python3", "python3", CORVANTIX_STANDIN_SCRIPT, cert.c_str(), key.c_str(), (char*) nullptr);
        }, toChild, fromChild);
        if (pid < 0)
            return;
        // fgets blocks until the child prints a line or closes its end, so no polling is needed.
        // "READY 4443 8080" sets httpsPort to 4443 and httpPort to 8080; a child that dies first
        // leaves both at 0. fclose also closes fromChild, which the stream took over.
        if (FILE* f = ::fdopen (fromChild, "r"))
        {
            char line[128] {};
            if (std::fgets (line, sizeof (line), f) != nullptr)
                std::sscanf (line, "READY %d %d", &httpsPort, &httpPort);
            std::fclose (f);
        }
    }

    ~CloudStandIn()
    {
        if (toChild >= 0)
            ::close (toChild);
        // Waiting after the signal reaps the child, and makes sure it has ended before its
        // certificate folder is deleted.
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
        dir.deleteRecursively();
    }

    bool ready() const { return httpsPort > 0 && httpPort > 0; }
    juce::String base() const { return "https://127.0.0.1:" + juce::String (httpsPort); }
    juce::String plainBase() const { return "http://127.0.0.1:" + juce::String (httpPort); }
    juce::File caFile() const { return authority().getChildFile ("ca.pem"); }

    /** A control call on the plain port. */
    juce::var control (const juce::String& method, const juce::String& path, const juce::var& body = {}) const
    {
        corvantix::cloud::http::Request r;
        r.method = method.toStdString();
        r.url = (plainBase() + path).toStdString();
        // The request keeps a bare pointer into this text, so it must live until perform() returns
        // and can't move into the POST branch.
        const auto text = juce::JSON::toString (body, true).toStdString();
        if (method == "POST")
        {
            r.body = text.data();
            r.bodySize = text.size();
            r.hasBody = true;
            r.headers = { "Content-Type: application/json" };
        }
        r.bodyCap = 64 << 20;
        const auto a = corvantix::cloud::http::perform (r);
        // A body that isn't JSON parses to a void var, so a failed call shows up as missing values
        // and not as an error.
        return juce::JSON::parse (juce::String::fromUTF8 (a.body.data(), (int) a.body.size()));
    }

    void config (const juce::var& values) const { control ("POST", "/__config", values); }
    void fault (const juce::var& f) const { control ("POST", "/__fault", f); }
    juce::var state() const { return control ("GET", "/__state"); }
    juce::var log() const { return control ("GET", "/__log"); }

    static juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> keys)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [k, v] : keys)
            o->setProperty (k, v);
        return juce::var (o);
    }

private:
    /** Made by the first stand-in of the process and trusted from then on; removed, private key
        and all, when the process ends (by the process that made it, not by a forked child). */
    static juce::File authority()
    {
        static const juce::File folder = []
        {
            // The process id in the name keeps test programs running side by side out of each
            // other's folder.
            const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-cloud-ca-" + juce::String ((int) ::getpid()));
            f.createDirectory();
            // std::atexit takes a plain function pointer, so the lambda can't capture; these
            // statics carry the path and the owner's id to it.
            static const pid_t maker = ::getpid();
            static const std::string made = f.getFullPathName().toStdString();
            std::atexit ([]
            {
                // The overload with an error code is used because an exception leaving an exit
                // handler would terminate the process.
                std::error_code ignored;
                if (::getpid() == maker)
                    std::filesystem::remove_all (made, ignored);
            });
            const juce::String cmd = "cd '" + f.getFullPathName() + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem"
                                     " -subj /CN=cx-test-ca -days 2 2>/dev/null";
            if (std::system (cmd.toRawUTF8()) == 0)
                ::setenv ("CORVANTIX_CLOUD_CA_FILE", f.getChildFile ("ca.pem").getFullPathName().toRawUTF8(), 1);
            return f;
        }();
        return folder;
    }

    juce::File dir;
    bool okCerts = false;
    pid_t pid = -1;
    int toChild = -1;
    int httpsPort = 0, httpPort = 0;
};
