// A session server on loopback for the Node tests: commands arrive as JSON lines on standard
// input, the server's events leave as JSON lines on standard output.
#include "net/session/SessionServer.h"

#include <iostream>
#include <mutex>
#include <string>

int main()
{
    std::mutex out;
    auto print = [&out] (const juce::var& m)
    {
        const std::lock_guard<std::mutex> l (out);
        std::cout << juce::JSON::toString (m, true).toStdString() << std::endl;
    };

    SessionServer server;
    server.setListenAddress ("127.0.0.1");
    server.setEventSink ([print] (const juce::String&, const juce::var& m) { print (m); });

    std::string line;
    while (std::getline (std::cin, line))
    {
        const auto m = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()));
        const auto what = m["do"].toString();
        if (what == "start")
            server.startServer ((int) m["port"], m.getProperty ("mode", "teleprompter").toString());
        else if (what == "stop")
            server.stopServer();
        else if (what == "approve")
            server.approveClient (m["clientId"].toString(), (bool) m.getProperty ("approved", true));
        else if (what == "broadcast")
            server.broadcastAndKeep (m["text"].toString(), m["keep"].toString(), m["role"].toString());
        else if (what == "door")
            server.setPuertaDeLectores ((bool) m["open"]);
        else if (what == "quit")
            break;
        auto* ack = new juce::DynamicObject();
        ack->setProperty ("action", "DONE");
        ack->setProperty ("do", what);
        print (juce::var (ack));
    }
    server.stopServer();
    return 0;
}
