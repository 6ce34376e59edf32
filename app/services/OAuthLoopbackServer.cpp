/*
 * Waits on a loopback port for the browser's login redirect, answers the browser and passes the
 * redirect address on. start ends an earlier wait, prepares the fields and launches the thread;
 * run then accepts connections one by one, and readRequest, firstLineTarget and queryValue take
 * each request apart. An accepted redirect goes through deliver to the message thread and ends the
 * loop. The fields are shared between both threads without a lock, so start changes them only
 * while the thread is stopped.
 */
#include "app/services/OAuthLoopbackServer.h"

#include "platform/json/PercentEscapes.h"
#include "platform/json/Utf8Text.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <sys/random.h>

#include <sys/socket.h>

namespace
{
// The result is 32 hex digits without separators, which need no escaping in a query.
juce::String randomState()
{
    // 128 bits from the system's cryptographic source.
    uint8_t bytes[16] = {};
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so the loop continues from
    // what it already has until all 16 are filled.
    while (got < sizeof (bytes))
        if (const auto n = ::getrandom (bytes + got, sizeof (bytes) - got, 0); n > 0)
            got += (size_t) n;
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}

/** Any 32 x 32 PNG serves as the page's icon: the program's dark square with a light dot. */
juce::String iconDataAddress()
{
    juce::Image icon (juce::Image::ARGB, 32, 32, true);
    {
        // The inner scope destroys the graphics context before the image is encoded.
        juce::Graphics g (icon);
        g.fillAll (juce::Colour (0xff0b0b0d));
        g.setColour (juce::Colour (0xffe6e6e6));
        g.fillEllipse (8.0f, 8.0f, 16.0f, 16.0f);
    }
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (icon, png);
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}
} // namespace

OAuthLoopbackServer::OAuthLoopbackServer() : juce::Thread ("OAuthLoopback") {}

OAuthLoopbackServer::~OAuthLoopbackServer()
{
    // run uses the members of this class, so the thread has to end before they are destroyed.
    stopListening();
    callback = nullptr;
}

void OAuthLoopbackServer::stopListening()
{
    // Woken out of its wait on the listener (shut down, not closed: the socket is closed only
    // once the loop has ended); it is never killed.
    signalThreadShouldExit();
    if (listener != nullptr && isThreadRunning())
        ::shutdown (listener->getRawSocketHandle(), SHUT_RDWR);
    // The loop may still be using the listener, so closing and releasing it waits for the thread's
    // end however long that takes; each 2 seconds of waiting leaves a log line.
    while (! waitForThreadToExit (2000))
        juce::Logger::writeToLog ("[OAuth] el hilo del login tarda en parar; se sigue esperando");
    if (listener != nullptr)
        listener->close();
    listener = nullptr;
    boundPort = 0;
}

bool OAuthLoopbackServer::start (std::function<void (juce::String)> cb, bool nativeState)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopListening();
    callback = nullptr;
    callback = std::move (cb);
    // An empty expected state turns off the check in run, leaving it to the page.
    expectedState = nativeState ? randomState() : juce::String();
    // Built on the first start and reused afterwards. It has to be ready before the thread runs,
    // since writeResponse reads it there.
    if (answerPage.isEmpty())
        answerPage = "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><link rel=\"icon\" type=\"image/png\" href=\"" + iconDataAddress()
                     + "\"><title>Corvantix</title></head><body style=\"font-family:system-ui,sans-serif;background:#0b0b0d;color:#e6e6e6;display:flex;"
                       "align-items:center;justify-content:center;height:100vh;margin:0\"><div style=\"text-align:center\"><h2>Listo</h2>"
                       "<p>Ya puedes cerrar esta pesta&ntilde;a y volver a Corvantix.</p></div></body></html>";

    listener = std::make_unique<juce::StreamingSocket>();
    for (const int port : ports)
        if (listener->createListener (port, "127.0.0.1"))
        {
            boundPort = port;
            break;
        }

    // stopListening left the port at 0, so 0 here means that no port could be bound.
    if (boundPort == 0)
    {
        listener = nullptr;
        return false;
    }

    startThread (juce::Thread::Priority::low);
    return true;
}

juce::String OAuthLoopbackServer::getRedirectUri() const { return "http://127.0.0.1:" + juce::String (boundPort); }

void OAuthLoopbackServer::run()
{
    const auto started = juce::Time::getMillisecondCounter();

    while (! threadShouldExit())
    {
        // The unsigned difference stays right when the millisecond counter wraps. The limit is
        // checked once per round, so a wait or a request in progress can run slightly past 5
        // minutes.
        if (juce::Time::getMillisecondCounter() - started > 300000u)
            break;
        // The 500 ms timeout brings the loop back regularly to check the exit flag and the time
        // limit.
        if (listener == nullptr || listener->waitUntilReady (true, 500) != 1)
            continue;

        std::unique_ptr<juce::StreamingSocket> connection (listener->waitForNextConnection());
        if (connection == nullptr)
            continue;

        const auto target = firstLineTarget (readRequest (*connection));
        const bool isCallback = target.contains ("code=") || target.contains ("error=");
        const bool stateMatches = expectedState.isEmpty() || queryValue (target, "state") == expectedState;

        // A refused callback does not end the wait: the browser gets a 400 and the loop goes on,
        // so the genuine redirect can still arrive.
        if (isCallback && ! stateMatches)
        {
            writeResponse (*connection, 400);
            connection->close();
            juce::Logger::writeToLog ("[OAuth] loopback refused callback (state does not match)");
            continue;
        }

        // Browsers also ask for other things, such as a favicon; those get a 404 and the wait
        // continues.
        writeResponse (*connection, isCallback ? 200 : 404);
        connection->close();

        if (isCallback)
        {
            // Only the kind of callback is logged, since the target itself carries the login code.
            juce::Logger::writeToLog (juce::String ("[OAuth] loopback captured callback (") + (target.contains ("error=") ? "error" : "code") + ")");
            deliver ("http://127.0.0.1:" + juce::String (boundPort) + target);
            break;
        }
    }
}

juce::String OAuthLoopbackServer::readRequest (juce::StreamingSocket& socket)
{
    juce::MemoryBlock bytes;
    // At most 20 rounds of up to 200 ms, so a silent client holds the loop for about 4 seconds.
    for (int waits = 0; waits < 20 && ! threadShouldExit(); ++waits)
    {
        const auto ready = socket.waitUntilReady (true, 200);
        if (ready < 0)
            break;
        if (ready == 1)
        {
            char chunk[2047];
            const auto n = socket.read (chunk, (int) sizeof (chunk), false);
            if (n < 0)
                break;
            if (n == 0)
                break;   // the peer closed: nothing more will come
            bytes.append (chunk, (size_t) n);
        }
        const auto text = bytes.toString();
        // The blank line ends the request head, and nothing after it is needed. The size limit is
        // tested after appending: four full chunks make 8188 bytes and go on, a fifth makes 10235
        // and stops.
        if (text.contains ("\r\n\r\n") || bytes.getSize() > 8192)
            break;
    }
    return corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getSize());
}

// "GET /cb?code=1 HTTP/1.1" gives "/cb?code=1".
juce::String OAuthLoopbackServer::firstLineTarget (const juce::String& request)
{
    const auto line = request.upToFirstOccurrenceOf ("\r\n", false, false);
    if (! line.containsChar (' '))
        return {};
    return line.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
}

juce::String OAuthLoopbackServer::queryValue (const juce::String& target, const juce::String& name)
{
    const auto query = target.fromFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    // Names are compared as they arrive, undecoded, and the first match wins. The split is at the
    // first "=", so "state=a=b" gives "a=b".
    for (const auto& pair : juce::StringArray::fromTokens (query, "&", {}))
        if (pair.upToFirstOccurrenceOf ("=", false, false) == name)
            return corvantix::json::textFromUtf8Checked (corvantix::json::percentDecoded (pair.fromFirstOccurrenceOf ("=", false, false).toStdString()));
    return {};
}

void OAuthLoopbackServer::writeResponse (juce::StreamingSocket& socket, int status)
{
    const auto body = status == 200 ? answerPage : juce::String ("<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>");
    const auto reason = status == 200 ? "200 OK" : status == 400 ? "400 Bad Request" : "404 Not Found";
    // This pointer looks into body, which must stay alive until the last write. The length is
    // counted in bytes, as Content-Length requires, not in characters.
    const auto utf8 = body.toUTF8();
    const auto length = (int) std::strlen (utf8.getAddress());
    const auto head = juce::String ("HTTP/1.1 ") + reason + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + juce::String (length)
                      + "\r\nConnection: close\r\n\r\n";
    socket.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
    socket.write (utf8.getAddress(), length);
}

void OAuthLoopbackServer::deliver (const juce::String& address)
{
    if (! callback)
        return;
    // The callback and address are captured by value because the message runs later, when the
    // member may already have been replaced or cleared.
    juce::MessageManager::callAsync ([cb = callback, address] { cb (address); });
}
