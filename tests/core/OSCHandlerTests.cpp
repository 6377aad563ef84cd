#include "ProcessorFixture.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#ifdef ZENTROVA_SHIPPED_RESOURCES

namespace juce
{
    inline void PrintTo (const StringArray& names, std::ostream* os)
    {
        *os << "{ \"" << names.joinIntoString ("\", \"") << "\" }";
    }
}

namespace
{
    //==============================================================================
    // OSC 1.0 written and read by hand, independently of the framework's OSC module.

    void appendPadded (juce::MemoryBlock& block, const std::string& text)
    {
        block.append (text.data(), text.size());
        const char zeros[4] = {};
        block.append (zeros, 4 - text.size() % 4);
    }

    void appendInt32 (juce::MemoryBlock& block, juce::uint32 value)
    {
        const char bytes[4] = { (char) (value >> 24), (char) (value >> 16), (char) (value >> 8), (char) value };
        block.append (bytes, 4);
    }

    /** A message whose arguments are int32 values. */
    juce::MemoryBlock oscMessage (const std::string& address, std::initializer_list<juce::uint32> ints = {})
    {
        juce::MemoryBlock block;
        appendPadded (block, address);
        appendPadded (block, "," + std::string (ints.size(), 'i'));

        for (auto v : ints)
            appendInt32 (block, v);

        return block;
    }

    juce::MemoryBlock oscBundle (const juce::MemoryBlock& element)
    {
        juce::MemoryBlock block;
        appendPadded (block, "#bundle");
        appendInt32 (block, 0);
        appendInt32 (block, 1); // time tag "immediately"
        appendInt32 (block, (juce::uint32) element.getSize());
        block.append (element.getData(), element.getSize());
        return block;
    }

    /** The string argument of a "/zentrova/hrtf" reply; fails the test on anything else. */
    juce::String decodeReply (const char* data, int size)
    {
        juce::MemoryBlock expectedHead;
        appendPadded (expectedHead, "/zentrova/hrtf");
        appendPadded (expectedHead, ",s");
        const auto headSize = (int) expectedHead.getSize();

        if (size < headSize + 4 || size % 4 != 0 || std::memcmp (data, expectedHead.getData(), (size_t) headSize) != 0)
        {
            ADD_FAILURE() << "not a /zentrova/hrtf reply with one string: " << size << " bytes";
            return "<malformed>";
        }

        const std::string name (data + headSize, strnlen (data + headSize, (size_t) (size - headSize)));
        EXPECT_EQ ((int) ((name.size() / 4 + 1) * 4), size - headSize) << "string padding";
        return juce::String::fromUTF8 (name.c_str());
    }

    constexpr int requestPort = 3860;
    constexpr int replyPort = 3861;
}

//==============================================================================
/** A processor whose resource folder holds two HRTF files, a client socket, and a socket on
    the loopback address's reply port. The handler's count of datagrams it has finished with
    tells when a request has been handled, so no test waits for a fixed time.
*/
class OscQuery : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        folder().deleteRecursively();
        ASSERT_TRUE (folder().createDirectory());

        for (auto* name : { "kemar_normal_pinna.sofa", "rigid_sphere_analytic.sofa" })
            ASSERT_TRUE (juce::File (ZENTROVA_SHIPPED_RESOURCES).getChildFile (name).createSymbolicLink (folder().getChildFile (name), true));

        ASSERT_TRUE (replies.bindToPort (replyPort, "127.0.0.1"));
        ASSERT_TRUE (client.bindToPort (0, "127.0.0.1"));

        ProcessorFixture::SetUp();
    }

    void TearDown() override
    {
        processor.reset();
        folder().deleteRecursively();
    }

    static juce::File folder()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("zentrova_plugin_data");
    }

    void destroyProcessor()
    {
        processor = nullptr;
    }

    void createProcessor()
    {
        processor = std::make_unique<PluginProcessor>();
    }

    /** Datagrams the current processor's handler has finished with. */
    int seen() const
    {
        return (int) processor->oscHandler.getNumDatagramsHandled();
    }

    void send (const juce::MemoryBlock& datagram)
    {
        ASSERT_EQ (client.write ("127.0.0.1", requestPort, datagram.getData(), (int) datagram.getSize()),
                   (int) datagram.getSize());
    }

    /** Sends the datagrams, runs the message loop until the handler has seen `handled` of them
        and every change message it sent has been delivered, and returns the replies.
    */
    juce::StringArray exchange (std::initializer_list<juce::MemoryBlock> datagrams, int handled)
    {
        const auto target = seen() + handled;

        for (auto& d : datagrams)
            send (d);

        EXPECT_TRUE (runMessageLoopUntil ([&] { return seen() >= target; })) << "the request never arrived";
        return repliesSoFar();
    }

    /** Replies sent up to now: a message posted now runs after every change message already
        pending, and each reply is sent from one.
    */
    juce::StringArray repliesSoFar()
    {
        bool flushed = false;
        juce::MessageManager::callAsync ([&flushed] { flushed = true; });
        runMessageLoopUntil ([&] { return flushed; });

        juce::StringArray names;
        char buffer[65536];

        while (replies.waitUntilReady (true, 0) == 1)
        {
            const auto n = replies.read (buffer, (int) sizeof (buffer), false);

            if (n <= 0)
                break;

            names.add (decodeReply (buffer, n));
        }

        return names;
    }

    juce::DatagramSocket replies, client;
};

TEST_F (OscQuery, RequestIsAnsweredWithTheSelectedFileName)
{
    setInt ("I2", 1);
    EXPECT_EQ (exchange ({ oscMessage ("/get/hrtfFile") }, 1), juce::StringArray ("kemar_normal_pinna.sofa"));

    setInt ("I2", 2);
    EXPECT_EQ (exchange ({ oscMessage ("/get/hrtfFile") }, 1), juce::StringArray ("rigid_sphere_analytic.sofa"));
}

TEST_F (OscQuery, AddressVariantsOverUdp)
{
    struct Case
    {
        juce::MemoryBlock datagram;
        bool answered;
        const char* what;
    };

    const Case cases[] = {
        { oscMessage ("/get/hrtfFile/"), true, "trailing slash" },
        { oscMessage ("/get/hrtfFile", { 7, 42 }), true, "arguments" },
        { oscMessage ("/get/*"), true, "wildcard" },
        { oscMessage ("/get/hrtffile"), false, "other case" },
        { oscMessage ("/get/hrtfFile/now"), false, "further component" },
        { oscMessage ("/get/hrtf[F"), false, "unterminated list" },
        { oscMessage ("/get/" + std::string (4000, '*') + "x"), false, "thousands of stars" },
        { oscBundle (oscMessage ("/get/hrtfFile")), false, "inside a bundle" },
    };

    for (auto& c : cases)
        EXPECT_EQ (exchange ({ c.datagram }, 1).size(), c.answered ? 1 : 0) << c.what;
}

TEST_F (OscQuery, HrtfIdBeyondTheListGivesAnEmptyName)
{
    ASSERT_TRUE (juce::File (ZENTROVA_SHIPPED_RESOURCES).getChildFile ("rigid_sphere_analytic.sofa")
                     .createSymbolicLink (folder().getChildFile ("zz_extra.sofa"), true));
    destroyProcessor(); // a processor sizes "HRTF ID" to the list it finds
    createProcessor();

    setInt ("I2", 3);
    EXPECT_EQ (exchange ({ oscMessage ("/get/hrtfFile") }, 1), juce::StringArray ("zz_extra.sofa"));

    ASSERT_TRUE (folder().getChildFile ("zz_extra.sofa").deleteFile());
    EXPECT_EQ (exchange ({ oscMessage ("/get/hrtfFile") }, 1), juce::StringArray (""));
}

TEST_F (OscQuery, RequestsHandledBeforeDeliveryGiveOneReply)
{
    const auto request = oscMessage ("/get/hrtfFile");
    processor->oscHandler.handleDatagram (request.getData(), request.getSize());
    processor->oscHandler.handleDatagram (request.getData(), request.getSize());

    EXPECT_EQ (repliesSoFar().size(), 1);
}

TEST_F (OscQuery, RequestsWithoutPauseAreAnsweredAtABoundedPaceAndToTheLast)
{
    const auto request = oscMessage ("/get/hrtfFile");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int replied = 0;

    for (int i = 0; i < 100; ++i)
    {
        processor->oscHandler.handleDatagram (request.getData(), request.getSize());
        replied += repliesSoFar().size();
    }

    // A burst at once, then no more than the pace allows in the time that passed.
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_GE (replied, OSCHandler::maxReplyBurst);
    EXPECT_LE (replied, OSCHandler::maxReplyBurst + 1 + (int) (elapsedMs / OSCHandler::replyIntervalMs));

    // A request that comes while the pace holds replies back is answered all the same, and
    // with the selection of the moment it is answered.
    setInt ("I2", 2);
    processor->oscHandler.handleDatagram (request.getData(), request.getSize());
    juce::StringArray later;
    EXPECT_TRUE (runMessageLoopUntil ([&] { later.addArray (repliesSoFar()); return later.contains ("rigid_sphere_analytic.sofa"); }));
}

TEST_F (OscQuery, ReplyGoesToLoopbackNotToTheRequester)
{
    // Another loopback address stands in for a remote requester.
    juce::DatagramSocket remote;
    ASSERT_TRUE (remote.bindToPort (0, "127.0.0.2"));
    const auto request = oscMessage ("/get/hrtfFile");
    ASSERT_GT (remote.write ("127.0.0.1", requestPort, request.getData(), (int) request.getSize()), 0);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return seen() == 1; }));
    EXPECT_EQ (repliesSoFar().size(), 1);
    EXPECT_EQ (remote.waitUntilReady (true, 0), 0) << "the requester got a datagram";
}

TEST_F (OscQuery, SeveralInstancesShareThePort)
{
    // The system hands a datagram to the socket bound last: the second instance answers while
    // it lives, the first once it is gone, so both were bound.
    auto other = std::make_unique<PluginProcessor>();

    send (oscMessage ("/get/hrtfFile"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return other->oscHandler.getNumDatagramsHandled() == 1; }));
    EXPECT_EQ (seen(), 0);
    EXPECT_EQ (repliesSoFar().size(), 1);

    other = nullptr;

    EXPECT_EQ (exchange ({ oscMessage ("/get/hrtfFile") }, 1).size(), 1);
}

TEST_F (OscQuery, PortHeldByAnotherProgramLeavesTheInstanceWorking)
{
    destroyProcessor();

    juce::DatagramSocket holder;
    ASSERT_TRUE (holder.setEnablePortReuse (false));
    ASSERT_TRUE (holder.bindToPort (requestPort));

    createProcessor();

    send (oscMessage ("/get/hrtfFile"));
    ASSERT_EQ (holder.waitUntilReady (true, 5000), 1) << "the request went elsewhere";

    // The reply side still works.
    processor->oscHandler.sendHrtfName ("name.sofa");
    EXPECT_EQ (repliesSoFar(), juce::StringArray ("name.sofa"));
    EXPECT_EQ (seen(), 0);
}

//==============================================================================
namespace
{
    /** Datagrams as a hostile or unlucky sender on the network makes them, from a fixed seed:
        random bytes, requests cut or damaged anywhere, blobs and bundle elements claiming huge
        sizes, strings without terminator, long patterns, and bundles nested as deep as one
        datagram holds.
    */
    class HostileDatagrams
    {
    public:
        explicit HostileDatagrams (unsigned seed) : random (seed)
        {
            deep = valid;
            while (deep.getSize() + 20 < 65000)
                deep = oscBundle (deep);
        }

        juce::MemoryBlock next()
        {
            juce::MemoryBlock d;
            const auto i = count++;

            switch (i % 8)
            {
                case 0: // random bytes
                    d.setSize ((size_t) uniform (4, 200));
                    for (size_t k = 0; k < d.getSize(); ++k)
                        d[k] = (char) uniform (0, 255);
                    break;

                case 1: // a valid request cut anywhere
                    d.append (valid.getData(), (size_t) uniform (4, (int) valid.getSize() - 1));
                    break;

                case 2: // a valid request with bytes changed
                    d = valid;
                    for (int k = uniform (1, 4); k > 0; --k)
                        d[(size_t) uniform (0, (int) d.getSize() - 1)] = (char) uniform (0, 255);
                    break;

                case 3: // a blob or bundle element claiming a huge size
                    if (i % 16 == 3)
                    {
                        appendPadded (d, "/get/hrtfFile");
                        appendPadded (d, ",b");
                        appendInt32 (d, (juce::uint32) uniform (0x7ffffff0, 0x7fffffff));
                    }
                    else
                    {
                        d = oscBundle (valid);
                        d.removeSection (16, 4);
                        d.insert ("\x7f\xff\xff\xff", 4, 16);
                    }
                    break;

                case 4: // strings without terminator, unknown type tags
                    d.append ("/get/hrtfFileXXX,s", 18);
                    d.append (i % 16 == 4 ? ",Q\0\0" : "abcd", 4);
                    break;

                case 5: // long patterns of wildcards and lists, which a backtracking matcher chokes on
                {
                    static const char* const pieces[] = { "*", "?", "*?", "[a-z]", "{get,hrtfFile,}", "[!x]*" };
                    std::string pattern = "/get/";
                    const auto length = (size_t) uniform (100, 60000);
                    while (pattern.size() < length)
                        pattern += pieces[uniform (0, (int) std::size (pieces) - 1)];
                    d = oscMessage (pattern + "x");
                    break;
                }

                case 6: // a bundle holding a request: never answered
                    d = oscBundle (oscBundle (valid));
                    break;

                default: // deeply nested bundles, now and then whole, else cut
                    d.append (deep.getData(), i % 64 == 7 ? deep.getSize() : (size_t) uniform (4, 2000));
                    break;
            }

            return d;
        }

    private:
        int uniform (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }

        std::mt19937 random;
        const juce::MemoryBlock valid = oscMessage ("/get/hrtfFile", { 1 });
        juce::MemoryBlock deep;
        int count = 0;
    };

    constexpr unsigned floodSeed = 20261214;
}

/** Waits, without the message loop, until the handler has finished with `target` datagrams. */
static bool waitUntilHandled (const OSCHandler& handler, juce::uint64 target)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (handler.getNumDatagramsHandled() < target)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::yield();
    }

    return true;
}

TEST_F (OscQuery, FloodOfHostileDatagramsLeavesTheServiceAnswering)
{
    // Sent no faster than the handler takes them, so that the socket's buffer never overflows
    // and every datagram is known to have been handled at the end.
    HostileDatagrams hostile (floodSeed);
    constexpr juce::uint64 floodSize = 100000;
    size_t bytesInFlight = 0;

    for (juce::uint64 sent = 1; sent <= floodSize; ++sent)
    {
        const auto d = hostile.next();
        ASSERT_EQ (client.write ("127.0.0.1", requestPort, d.getData(), (int) d.getSize()), (int) d.getSize());
        bytesInFlight += d.getSize() + 256;

        if (bytesInFlight > 48 * 1024)
        {
            ASSERT_TRUE (waitUntilHandled (processor->oscHandler, sent)) << "after " << sent << " datagrams";
            bytesInFlight = 0;
        }
    }

    ASSERT_TRUE (waitUntilHandled (processor->oscHandler, floodSize));
    EXPECT_EQ (processor->oscHandler.getNumDatagramsHandled(), floodSize);

    // Some damaged copies keep the request's address and are answered; every reply is whole
    // and names the selected file.
    for (auto& name : repliesSoFar())
        EXPECT_EQ (name, "kemar_normal_pinna.sofa");

    // The next request is answered, with the file selected now.
    setInt ("I2", 2);
    EXPECT_EQ (exchange ({ oscMessage ("/get/hrtfFile") }, 1), juce::StringArray ("rigid_sphere_analytic.sofa"));
}

TEST_F (OscQuery, InstanceDestroyedWhileAFloodRuns)
{
    // The receiver is stopped in the middle of whatever it parses; the sanitizer trees report a
    // thread left inside the destroyed handler.
    std::atomic<bool> stop { false };
    std::thread flooder ([&stop]
    {
        juce::DatagramSocket socket;
        socket.bindToPort (0, "127.0.0.1");
        HostileDatagrams hostile (floodSeed + 1);

        while (! stop.load())
        {
            const auto d = hostile.next();
            socket.write ("127.0.0.1", requestPort, d.getData(), (int) d.getSize());
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        EXPECT_TRUE (waitUntilHandled (processor->oscHandler, 2000)) << "round " << round;
        destroyProcessor();
        createProcessor();
    }

    stop = true;
    flooder.join();

    // The instance made last, during the flood, still answers.
    repliesSoFar();
    EXPECT_EQ (exchange ({ oscMessage ("/get/hrtfFile") }, 1), juce::StringArray ("kemar_normal_pinna.sofa"));
}

//==============================================================================
TEST (OscAddressMatching, FollowsTheOscPatternRules)
{
    const std::pair<const char*, bool> cases[] = {
        { "/get/hrtfFile", true },      { "/get/hrtfFile///", true },    { "/get/hrtffile", false },
        { "/GET/hrtfFile", false },     { "/get/hrtfFile/x", false },    { "/get", false },
        { "/get/hrtfFileX", false },    { "//get/hrtfFile", false },     { "get/hrtfFile", false },
        { "", false },                  { "/get/*", true },              { "/*/*", true },
        { "/*", false },                { "/get/hrtf?ile", true },       { "/get/hrtf??ile", false },
        { "/get/hrtf[EF]ile", true },   { "/get/hrtf[A-G]ile", true },   { "/get/hrtf[!F]ile", false },
        { "/get/hrtf[!a-z]ile", true }, { "/get/hrtf[F", false },        { "/{get,set}/hrtfFile", true },
        { "/{set,put}/hrtfFile", false }, { "/get/{hrtf,}File", true },  { "/get/hrtf{File", false },
        { "/get/hrtfFile*", true },     { "/get/*F*", true },            { "/ge,t/hrtfFile", false },
        { "/get/***************************************x", false },
    };

    for (auto& [pattern, matches] : cases)
        EXPECT_EQ (OSCHandler::isHrtfFileRequest (pattern), matches) << pattern;
}

#endif
