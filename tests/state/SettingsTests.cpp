// The per-user settings file shared by every instance: where it lies, its
// exact form, how stored texts read, when it is written, and how it recovers
// from a damaged file or a failed save. HOME points at a fresh folder in
// every test.

#include "OstrelSettings.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ostrel::test::TemporaryHome;

// A settings file in the framework's XML form.
std::string propertiesFile (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    // Entries keep the order they are passed in, and texts go in unescaped, so they must hold no
    // quotes or XML special characters. The tests compare whole files with this text, so the order
    // of the keys and the CRLF line ends are part of what they check.
    std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n");
    for (const auto& [name, value] : entries)
        text += std::string ("  <VALUE name=\"") + name + "\" val=\"" + value + "\"/>\r\n";
    return text + "</PROPERTIES>\r\n";
}

// A file that is missing or cannot be read gives empty text here, not a failure, so a comparison
// with expected content then fails as a mismatch. Tests that must tell a missing file from an
// empty one ask exists() instead.
std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString().toStdString();
}

// Makes the parent folders as needed. A failed ASSERT leaves only this helper, so the calling test
// is marked as failed but runs on.
void write (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // replaceWithData deletes the file when given no bytes, so an empty file has to be made with
    // create().
    if (bytes.empty())
        ASSERT_TRUE (file.create().wasOk());
    else
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// GoogleTest builds a new fixture for each test, so no file passes from one test to the next. The
// home is a member and outlives the locals of the test body, so a save made when an OstrelSettings
// ends still lands in the temporary home.
class Settings : public testing::Test
{
protected:
    juce::File file() const { return home.settingsFile(); }

    TemporaryHome home;
};

TEST_F (Settings, WithoutAFileItIsTheFirstLaunchAndNoSizeIsStored)
{
    OstrelSettings settings;
    EXPECT_TRUE (settings.isFirstLaunch());
    EXPECT_EQ (settings.loadWindowSize().width, 0);
    EXPECT_EQ (settings.loadWindowSize().height, 0);

    // Checks the folder and not just the file, so a folder created while looking for the file
    // would fail here too.
    EXPECT_FALSE (file().getParentDirectory().exists()) << "reading writes nothing";
}

TEST_F (Settings, CompletingTheSetupWritesTheFileInTheUsersHome)
{
    {
        // The content is compared while the instance is still alive, which shows that a change
        // reaches the disk at once and not only when the instance ends.
        OstrelSettings settings;
        settings.markFirstLaunchDone();
        EXPECT_FALSE (settings.isFirstLaunch());

        // ~/.config/KESTRANE_AUDIO/OstrelBrisko.xml on Linux.
        EXPECT_EQ (contentOf (file()), propertiesFile ({ { "isFirstLaunch", "0" } }));

        // New keys go after those already there: the flag was set first, so it stays ahead of
        // width and height. The texts compared further down rely on that order.
        settings.saveWindowSize (1093, 855);
        EXPECT_EQ (contentOf (file()),
                   propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1093" }, { "windowHeight", "855" } }));
    }

    {
        OstrelSettings next;
        EXPECT_FALSE (next.isFirstLaunch());
        EXPECT_EQ (next.loadWindowSize().width, 1093);
        EXPECT_EQ (next.loadWindowSize().height, 855);

        // A reset stores "1" in place of "0" and does not remove the key, so the flag keeps its
        // place ahead of the sizes.
        next.resetFirstLaunch();
        EXPECT_EQ (contentOf (file()),
                   propertiesFile ({ { "isFirstLaunch", "1" }, { "windowWidth", "1093" }, { "windowHeight", "855" } }));
    }

    OstrelSettings afterReset;
    EXPECT_TRUE (afterReset.isFirstLaunch());

    EXPECT_EQ (file().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "no temporary files are left beside the file";
}

TEST_F (Settings, ReadsStoredTextsAsDecimalIntegers)
{
    // One text is tried both as flag and as size. The leading integer counts and the rest is
    // dropped: "1400px" gives 1400, "12.9" stops at the dot and gives 12, "0x10" stops at the x
    // and gives 0. The flag is true for any number but 0, so "-1" is true, while "true" has no
    // digits and is false. Values beyond the int range are clamped, so 99999999999 gives
    // 2147483647. The lowest int is written as a subtraction because 2147483648 does not fit an
    // int.
    const struct
    {
        const char* text;
        bool isFirstLaunch;
        int size;
    } cases[] = {
        { "1", true, 1 },
        { "0", false, 0 },
        { "true", false, 0 },
        { "false", false, 0 },
        { "", false, 0 },
        { "  7", true, 7 },
        { "-1", true, -1 },
        { "+1", true, 1 },
        { "0x10", false, 0 },
        { "1400px", true, 1400 },
        { "12.9", true, 12 },
        { "99999999999", true, 2147483647 },
        { "-99999999999", true, -2147483647 - 1 },
    };

    for (const auto& c : cases)
    {
        write (file(), propertiesFile ({ { "isFirstLaunch", c.text }, { "windowWidth", c.text }, { "windowHeight", c.text } }));

        // A new instance for each text, since an instance does not read the file again once it has
        // loaded it. A stored negative size comes back as it stands: the check for positive sizes
        // is made on saving, not on loading.
        OstrelSettings settings;
        EXPECT_EQ (settings.isFirstLaunch(), c.isFirstLaunch) << '"' << c.text << '"';
        EXPECT_EQ (settings.loadWindowSize().width, c.size) << '"' << c.text << '"';
        EXPECT_EQ (settings.loadWindowSize().height, c.size) << '"' << c.text << '"';
    }
}

TEST_F (Settings, KeyNamesAreCaseSensitive)
{
    // Neither name matches, so both lookups fall back to their defaults, true and 0. Had case been
    // ignored, they would give false and 1400.
    write (file(), propertiesFile ({ { "ISFIRSTLAUNCH", "0" }, { "WindowWidth", "1400" } }));

    OstrelSettings settings;
    EXPECT_TRUE (settings.isFirstLaunch());
    EXPECT_EQ (settings.loadWindowSize().width, 0);
}

TEST_F (Settings, WritesOnlyWhatChangesSomething)
{
    OstrelSettings settings;
    settings.markFirstLaunchDone();
    settings.saveWindowSize (1200, 939);

    // The file is never re-read: a marker shows whether it is written again.
    write (file(), "untouched");

    settings.markFirstLaunchDone();
    settings.saveWindowSize (1200, 939);
    // One side that is zero or negative rejects the whole pair: the valid 939 or 1200 beside it is
    // not stored either, and the size in memory stays 1200 by 939.
    settings.saveWindowSize (0, 939);
    settings.saveWindowSize (1200, 0);
    settings.saveWindowSize (-5, -5);
    EXPECT_EQ (contentOf (file()), "untouched");
    EXPECT_EQ (settings.loadWindowSize().width, 1200);
    EXPECT_EQ (settings.loadWindowSize().height, 939);

    // One changed side is enough for a write. The whole set in memory goes out, so the flag is
    // back in the file although the marker text had replaced it.
    settings.saveWindowSize (1201, 939);
    EXPECT_EQ (contentOf (file()),
               propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1201" }, { "windowHeight", "939" } }));
}

TEST_F (Settings, AZeroSizeStoresNothing)
{
    {
        // The inner scope ends the instance before the check, so a write made at its end would be
        // noticed as well.
        OstrelSettings settings;
        settings.saveWindowSize (0, 855);
        settings.saveWindowSize (1093, 0);
    }

    EXPECT_FALSE (file().exists());
}

TEST_F (Settings, EachInstanceKeepsTheCopyItLoadedAndTheLastSaveDecides)
{
    // Construction does not load the file; the first query does. That is why first has to be asked
    // before second writes, or it would load the flag that second stored.
    OstrelSettings first, second;
    EXPECT_TRUE (first.isFirstLaunch()); // loads: no file yet

    second.markFirstLaunchDone();
    EXPECT_TRUE (first.isFirstLaunch()) << "never re-read";

    // The set that first holds has no flag, as it loaded before second saved. Its save replaces
    // the file whole and does not merge, so the stored "0" is lost and third sees a first launch
    // again.
    first.saveWindowSize (1400, 1095);
    EXPECT_EQ (contentOf (file()), propertiesFile ({ { "windowWidth", "1400" }, { "windowHeight", "1095" } }));

    OstrelSettings third;
    EXPECT_TRUE (third.isFirstLaunch());
    EXPECT_EQ (third.loadWindowSize().width, 1400);
}

// A damaged file reads as empty, and the next save replaces it whole.
TEST_F (Settings, ADamagedOrUnreadableFileIsReplacedByTheNextSave)
{
    // Each entry puts something unusable at the path of the file. In the cut off XML, 70
    // characters are the 56 of the header and root lines plus 14 of the entry, so the text breaks
    // off right after "name=". Where a flag is written into damaged content it is "0", so a reader
    // that accepted it would report false and fail the test.
    const struct
    {
        const char* what;
        std::function<void (const juce::File&)> damage;
    } cases[] = {
        { "binary garbage", [] (const juce::File& f) { write (f, "\x01\x02\xFF\xFEgarbage\x7F"); } },
        { "an empty file", [] (const juce::File& f) { write (f, {}); } },
        { "cut off XML", [] (const juce::File& f) { write (f, propertiesFile ({ { "isFirstLaunch", "0" } }).substr (0, 70)); } },
        { "another root element", [] (const juce::File& f) { write (f, "<SETTINGS><VALUE name=\"isFirstLaunch\" val=\"0\"/></SETTINGS>"); } },
        { "a binary header without entries", [] (const juce::File& f) { write (f, "PROP\xFF\xFF\xFF\xFF"); } },
        { "a compressed header with garbage", [] (const juce::File& f) { write (f, "CPRPnot gzip at all"); } },
        { "a link to itself",
          [] (const juce::File& f)
          {
              // The link is made without write(), so the folder has to be created here. Following
              // the link leads back to itself, so opening the path fails although an entry of that
              // name exists.
              ASSERT_TRUE (f.getParentDirectory().createDirectory());
              ASSERT_EQ (::symlink (f.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
          } },
        // (root may read it all the same; it then reads as stored)
        { "a file nobody may read",
          [] (const juce::File& f)
          {
              // The stored flag is "1", the same answer a missing file gives, so the expectations
              // hold whether or not the process is able to read the file.
              write (f, propertiesFile ({ { "isFirstLaunch", "1" } }));
              ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0), 0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A home of its own for each case, so what one case leaves behind cannot reach the next.
        // It is declared before the settings and so outlives them.
        TemporaryHome caseHome;
        c.damage (caseHome.settingsFile());

        {
            OstrelSettings settings;
            EXPECT_TRUE (settings.isFirstLaunch());

            // The flag is not in memory after the failed load, so setting it counts as a change
            // and triggers the save, even for a file that held "0" before it was damaged.
            settings.markFirstLaunchDone();
        }

        EXPECT_EQ (contentOf (caseHome.settingsFile()), propertiesFile ({ { "isFirstLaunch", "0" } }));
        EXPECT_EQ (caseHome.settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST_F (Settings, AFailedSaveIsRetriedByTheNextWrite)
{
    // The folder cannot be created while a file stands in its place.
    const auto folder = file().getParentDirectory();
    // Only the parent of the settings folder is created; a plain file then takes the folder's own
    // name, so the save cannot create the folder and fails.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("x"));

    OstrelSettings settings;
    settings.markFirstLaunchDone();
    EXPECT_FALSE (settings.isFirstLaunch()) << "the value lives on in memory";
    EXPECT_TRUE (folder.existsAsFile());

    ASSERT_TRUE (folder.deleteFile());
    // A repeated value normally writes nothing, as WritesOnlyWhatChangesSomething shows. Here it
    // does write, because the failed save left the set marked as unsaved.
    settings.markFirstLaunchDone(); // changes nothing, but the set is still unsaved
    EXPECT_EQ (contentOf (file()), propertiesFile ({ { "isFirstLaunch", "0" } }));
}

TEST_F (Settings, AFailedSaveIsRetriedWhenTheInstanceEnds)
{
    const auto folder = file().getParentDirectory();

    {
        ASSERT_TRUE (folder.getParentDirectory().createDirectory());
        ASSERT_TRUE (folder.replaceWithText ("x"));

        // The order matters: the save has to fail while the file is in the way, and the obstacle
        // has to go before the closing brace ends the instance. The retry at that point is the
        // only thing that can produce the file checked below.
        OstrelSettings settings;
        settings.saveWindowSize (1400, 1095);
        ASSERT_TRUE (folder.deleteFile());
    }

    EXPECT_EQ (contentOf (file()), propertiesFile ({ { "windowWidth", "1400" }, { "windowHeight", "1095" } }));
}

//==============================================================================
// The all-users file lies in a system folder (/var/KESTRANE_AUDIO on Linux).
// These tests only run where that folder is private to the test process (see
// tests/state/run-with-private-var.sh); elsewhere they are skipped.
class AllUsersFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does.
        // It therefore needs isPrivate to know whether the folder under /var belongs to the test.
        if (std::getenv ("OSTREL_TEST_PRIVATE_VAR") == nullptr)
            GTEST_SKIP() << "needs a private /var (run through run-with-private-var.sh)";

        isPrivate = true;

        // Starts from the plug-in's own options and changes only the all-users switch, so that
        // file name and format are the ones OstrelSettings uses.
        allUsers = OstrelSettings::makeOptions();
        allUsers.commonToAllUsers = true;
        ASSERT_EQ (allUsers.getDefaultFile().getFullPathName(), "/var/KESTRANE_AUDIO/OstrelBrisko.xml");
    }

    void TearDown() override
    {
        // Without this check a skipped test would delete the machine's real all-users folder.
        if (isPrivate)
            allUsers.getDefaultFile().getParentDirectory().deleteRecursively();
    }

    juce::File allUsersFile() const { return allUsers.getDefaultFile(); }

    juce::PropertiesFile::Options allUsers;
    bool isPrivate = false;
    TemporaryHome home;
};

TEST_F (AllUsersFile, FillsInKeysMissingFromTheUsersFile)
{
    // The fallback works key by key, not file by file: the width 900 comes from the user's file,
    // while the flag and the height 1095, which that file lacks, come from the all-users file.
    write (allUsersFile(), propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1400" }, { "windowHeight", "1095" } }));
    write (home.settingsFile(), propertiesFile ({ { "windowWidth", "900" } }));

    OstrelSettings settings;
    EXPECT_FALSE (settings.isFirstLaunch());
    EXPECT_EQ (settings.loadWindowSize().width, 900);
    EXPECT_EQ (settings.loadWindowSize().height, 1095);
}

TEST_F (AllUsersFile, IsNeverWrittenNorCopied)
{
    const auto allUsersText = propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1400" }, { "windowHeight", "1095" } });
    write (allUsersFile(), allUsersText);

    {
        OstrelSettings settings;
        EXPECT_FALSE (settings.isFirstLaunch());

        // The user's file ends up with the flag alone. The sizes that can be read through the
        // all-users file are not copied along with the save.
        settings.resetFirstLaunch();
        EXPECT_TRUE (settings.isFirstLaunch());
        EXPECT_EQ (contentOf (home.settingsFile()), propertiesFile ({ { "isFirstLaunch", "1" } }));

        settings.saveWindowSize (1400, 1095);
        EXPECT_EQ (contentOf (home.settingsFile()),
                   propertiesFile ({ { "isFirstLaunch", "1" }, { "windowWidth", "1400" }, { "windowHeight", "1095" } }))
            << "the same values as the all-users file still go into the user's file";
    }

    EXPECT_EQ (contentOf (allUsersFile()), allUsersText);

    OstrelSettings next;
    EXPECT_TRUE (next.isFirstLaunch()) << "the user's file wins";
}

//==============================================================================
// The move from ~/KESTRANE_AUDIO, where earlier versions kept the file, to the
// XDG configuration folder.

// Sets an environment variable for a scope (nullptr: unset), then restores it.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const char* value) : name (nameToSet)
    {
        // The old value is copied into a string because the pointer from getenv may no longer hold
        // once the variable is changed. An empty optional means the variable was not set, which
        // the destructor restores by unsetting it, not by setting it to empty text. The name is
        // kept as a pointer only, so it must outlive this object, as a literal does.
        if (const auto* old = std::getenv (name))
            previous = old;
        value != nullptr ? (void) ::setenv (name, value, 1) : (void) ::unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        previous ? (void) ::setenv (name, previous->c_str(), 1) : (void) ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// Every file and folder under a folder, as paths relative to it.
std::vector<std::string> treeOf (const juce::File& folder)
{
    // Hidden entries are listed too, which ".config" needs. The paths are sorted because a
    // directory is iterated in no fixed order, while the tests compare complete lists.
    std::vector<std::string> paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        paths.push_back (entry.getFile().getRelativePathFrom (folder).toStdString());
    std::sort (paths.begin(), paths.end());
    return paths;
}

const auto kEarlierText = propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1200" }, { "windowHeight", "939" } });

class SettingsMove : public Settings
{
protected:
    juce::File earlier() const { return home.earlierSettingsFile(); }
};

TEST_F (SettingsMove, TheFileLiesUnderXdgConfigHomeWhenThatIsAnAbsolutePath)
{
    const auto elsewhere = home.getFolder().getChildFile ("elsewhere");
    // XDG_CONFIG_HOME counts only as an absolute path; in the other cases the file stays under
    // .config in the home. A trailing slash must not change the resulting path.
    const struct
    {
        const char* what;
        std::optional<juce::String> value;
        juce::File expected;
    } cases[] = {
        { "unset", std::nullopt, home.settingsFile() },
        { "empty", juce::String(), home.settingsFile() },
        { "relative", juce::String ("elsewhere"), home.settingsFile() },
        { "absolute", elsewhere.getFullPathName(), elsewhere.getChildFile ("KESTRANE_AUDIO/OstrelBrisko.xml") },
        { "absolute, with a trailing slash", elsewhere.getFullPathName() + "/",
          elsewhere.getChildFile ("KESTRANE_AUDIO/OstrelBrisko.xml") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedEnvironment xdg ("XDG_CONFIG_HOME", c.value ? c.value->toRawUTF8() : nullptr);
        EXPECT_EQ (OstrelSettings::userSettingsFile().getFullPathName(), c.expected.getFullPathName());

        {
            OstrelSettings settings;
            settings.markFirstLaunchDone();
        }
        EXPECT_EQ (contentOf (c.expected), propertiesFile ({ { "isFirstLaunch", "0" } }));
        // The first four cases do not all have a place of their own: those that fall back share
        // home.settingsFile(). A file left there would already hold "0", so the next case would
        // write nothing and still pass on the old content.
        c.expected.getParentDirectory().deleteRecursively();
    }
}

TEST_F (SettingsMove, AFileAtTheEarlierPlaceMovesAtTheFirstUse)
{
    write (earlier(), kEarlierText);

    {
        OstrelSettings settings;
        EXPECT_TRUE (earlier().existsAsFile()) << "nothing moves before the first use";

        EXPECT_FALSE (settings.isFirstLaunch()) << "the first-launch flag is kept";
        EXPECT_EQ (settings.loadWindowSize().width, 1200) << "the window size is kept";
        EXPECT_EQ (settings.loadWindowSize().height, 939);
        // Compared before this instance saves anything, so equal content comes from the move
        // itself.
        EXPECT_EQ (contentOf (file()), kEarlierText) << "moved byte for byte";
        EXPECT_FALSE (earlier().getParentDirectory().exists()) << "the emptied folder goes";

        settings.saveWindowSize (1300, 1017);
    }

    EXPECT_EQ (contentOf (file()),
               propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1300" }, { "windowHeight", "1017" } }));
    // Lists the whole home, so a leftover of the old folder or a temporary file anywhere in it
    // would show.
    EXPECT_EQ (treeOf (home.getFolder()),
               (std::vector<std::string> { ".config", ".config/KESTRANE_AUDIO", ".config/KESTRANE_AUDIO/OstrelBrisko.xml" }));
}

TEST_F (SettingsMove, TheEarlierFolderStaysWhenItHoldsMore)
{
    write (earlier(), kEarlierText);
    write (earlier().getSiblingFile ("notes.txt"), "mine");

    OstrelSettings settings;
    EXPECT_FALSE (settings.isFirstLaunch());
    EXPECT_FALSE (earlier().exists());
    EXPECT_EQ (contentOf (earlier().getSiblingFile ("notes.txt")), "mine");
}

TEST_F (SettingsMove, WhenBothPlacesHaveAFileTheNewOneWinsAndTheEarlierIsLeftAlone)
{
    // The new file has no height on purpose. The saved result has none either, which shows that
    // the 939 of the earlier file is not merged in.
    const auto newText = propertiesFile ({ { "isFirstLaunch", "1" }, { "windowWidth", "900" } });
    write (earlier(), kEarlierText);
    write (file(), newText);

    {
        OstrelSettings settings;
        EXPECT_TRUE (settings.isFirstLaunch());
        EXPECT_EQ (settings.loadWindowSize().width, 900);
        settings.markFirstLaunchDone();
    }

    EXPECT_EQ (contentOf (earlier()), kEarlierText);
    EXPECT_EQ (contentOf (file()), propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "900" } }));
}

TEST_F (SettingsMove, AMoveBlockedByAFileInTheWayLeavesTheEarlierFileInUse)
{
    // The first case keeps .config itself from being created, the second only the folder inside
    // it. Both times the instance has to go on reading and saving at the earlier place.
    const struct
    {
        const char* what;
        juce::File inTheWay;
    } cases[] = {
        { "a file named .config", home.getFolder().getChildFile (".config") },
        { "a file named like the folder", home.getFolder().getChildFile (".config/KESTRANE_AUDIO") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        write (earlier(), kEarlierText);
        write (c.inTheWay, "in the way");

        {
            OstrelSettings settings;
            EXPECT_FALSE (settings.isFirstLaunch());
            EXPECT_EQ (settings.loadWindowSize().width, 1200);
            settings.saveWindowSize (1300, 1017);
        }

        EXPECT_EQ (contentOf (earlier()),
                   propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1300" }, { "windowHeight", "1017" } }))
            << "used, and saved, where it was";
        EXPECT_EQ (contentOf (c.inTheWay), "in the way");

        // Both places are cleared so that the second case, and the check after the loop, start
        // from an empty home. In the first case .config is a plain file, which deleteRecursively
        // removes as well.
        home.getFolder().getChildFile (".config").deleteRecursively();
        earlier().getParentDirectory().deleteRecursively();
    }

    // A folder where the file should be.
    write (earlier(), kEarlierText);
    // Here the folder exists and only the file's own name is taken, by a directory. That must not
    // count as a file at the new place, or the earlier settings would be ignored.
    ASSERT_TRUE (file().createDirectory());
    OstrelSettings settings;
    EXPECT_FALSE (settings.isFirstLaunch());
    EXPECT_EQ (contentOf (earlier()), kEarlierText);
}

TEST_F (SettingsMove, InstancesStartingTogetherNeitherLoseNorDoubleTheFile)
{
    // Two plug-ins in one host, a host and the Standalone: several instances
    // make their first use at the same moment, again and again.
    constexpr int kInstances = 4;

    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE (round);
        write (earlier(), kEarlierText);

        // A starting gate: each thread builds its instance, counts down and spins until the count
        // is 0. Construction moves nothing, so the threads leave the gate together and race at the
        // first use, inside isFirstLaunch().
        std::atomic<int> waiting { kInstances };
        std::atomic<int> readRight { 0 };
        std::vector<std::thread> instances;

        for (int i = 0; i < kInstances; ++i)
            instances.emplace_back ([&]
            {
                OstrelSettings settings;
                --waiting;
                while (waiting.load() > 0) {}
                if (! settings.isFirstLaunch() && settings.loadWindowSize().width == 1200)
                    ++readRight;
            });

        for (auto& t : instances)
            t.join();

        // Whichever thread makes the move, the others must find the file at one place or the
        // other. One that looked between the two would report a first launch and be missing from
        // the count.
        EXPECT_EQ (readRight.load(), kInstances);
        EXPECT_EQ (contentOf (file()), kEarlierText);
        EXPECT_FALSE (earlier().exists());
        EXPECT_EQ (treeOf (home.getFolder()),
                   (std::vector<std::string> { ".config", ".config/KESTRANE_AUDIO", ".config/KESTRANE_AUDIO/OstrelBrisko.xml" }));

        // The next round needs the new place empty, or its file would win and no move would be
        // tried. The earlier folder is already gone, as the tree above shows.
        home.getFolder().getChildFile (".config").deleteRecursively();
    }
}

TEST_F (SettingsMove, AUserWithoutTheEarlierFolderGetsNothingElseInTheHome)
{
    {
        OstrelSettings settings;
        EXPECT_TRUE (settings.isFirstLaunch());
        EXPECT_TRUE (treeOf (home.getFolder()).empty()) << "reading creates nothing";
        settings.markFirstLaunchDone();
        settings.saveWindowSize (1093, 855);
    }

    EXPECT_EQ (treeOf (home.getFolder()),
               (std::vector<std::string> { ".config", ".config/KESTRANE_AUDIO", ".config/KESTRANE_AUDIO/OstrelBrisko.xml" }));
}

//==============================================================================
// Moves across file systems, onto a full disk, and from a read-only home:
// tmpfs mounts of the test's own, so these run only in a private mount
// namespace (tests/state/run-with-private-var.sh); elsewhere they are skipped.
class SettingsMoveOnMounts : public SettingsMove
{
protected:
    void SetUp() override
    {
        if (std::getenv ("OSTREL_TEST_PRIVATE_VAR") == nullptr)
            GTEST_SKIP() << "needs a private mount namespace (run through run-with-private-var.sh)";
    }

    void TearDown() override
    {
        // Undone in reverse, as a later mount may lie on an earlier one. MNT_DETACH takes a mount
        // away even while something still uses it. This runs before the fixture's members are
        // destroyed, so the temporary home is no longer covered or read-only when it ends.
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            ::umount2 (it->toRawUTF8(), MNT_DETACH);
    }

    void mountTmpfs (const juce::File& folder, const char* options)
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_EQ (::mount ("ostrel-test", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options), 0)
            << std::strerror (errno);
        // Recorded only after the mount succeeded, so TearDown does not unmount a folder that was
        // never mounted.
        mounted.push_back (folder.getFullPathName());
    }

    void remountReadOnly (const juce::File& folder)
    {
        // Linux takes two steps for this: the folder is first bound onto itself to become a mount
        // of its own, as the read-only flag has no effect in that first call, and the remount then
        // sets it for this mount alone. The path is recorded between the two, so the bind is
        // undone even if the remount fails.
        ASSERT_EQ (::mount (folder.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8(), nullptr,
                            MS_BIND, nullptr), 0) << std::strerror (errno);
        mounted.push_back (folder.getFullPathName());
        ASSERT_EQ (::mount (nullptr, folder.getFullPathName().toRawUTF8(), nullptr,
                            MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror (errno);
    }

    std::vector<juce::String> mounted;
};

TEST_F (SettingsMoveOnMounts, MovesToAnotherFileSystem)
{
    const auto config = home.getFolder().getChildFile ("config-disk");
    // With the new place on a tmpfs, a plain rename cannot carry the file across, so the content
    // has to be copied and the original removed.
    mountTmpfs (config, "size=1m");
    const ScopedEnvironment xdg ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    write (earlier(), kEarlierText);

    OstrelSettings settings;
    EXPECT_FALSE (settings.isFirstLaunch());
    EXPECT_EQ (contentOf (config.getChildFile ("KESTRANE_AUDIO/OstrelBrisko.xml")), kEarlierText);
    EXPECT_FALSE (earlier().getParentDirectory().exists());
    EXPECT_EQ (treeOf (config), (std::vector<std::string> { "KESTRANE_AUDIO", "KESTRANE_AUDIO/OstrelBrisko.xml" }))
        << "no copy is left behind";
}

TEST_F (SettingsMoveOnMounts, AFullDiskLeavesTheEarlierFileInUse)
{
    const auto config = home.getFolder().getChildFile ("config-disk");
    mountTmpfs (config, "size=8k");
    const ScopedEnvironment xdg ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    // Created while there is still room, so that it is the copying of the file that fails and not
    // the creation of its folder.
    ASSERT_TRUE (config.getChildFile ("KESTRANE_AUDIO").createDirectory());

    // Fill the disk.
    {
        juce::FileOutputStream filler (config.getChildFile ("filler"));
        const std::string block (1024, 'x');
        // The stream buffers what it is given, so a full disk shows only on the flush. The failed
        // status then ends the loop on the next pass.
        while (filler.write (block.data(), block.size()) && filler.getStatus().wasOk())
            filler.flush();
    }

    write (earlier(), kEarlierText);
    OstrelSettings settings;
    EXPECT_FALSE (settings.isFirstLaunch());
    EXPECT_EQ (settings.loadWindowSize().width, 1200);
    EXPECT_EQ (contentOf (earlier()), kEarlierText);
    EXPECT_EQ (treeOf (config.getChildFile ("KESTRANE_AUDIO")), std::vector<std::string>()) << "no partial copy is left";
}

TEST_F (SettingsMoveOnMounts, AReadOnlyHomeKeepsTheEarlierFileInUse)
{
    write (earlier(), kEarlierText);
    remountReadOnly (home.getFolder());

    OstrelSettings settings;
    EXPECT_FALSE (settings.isFirstLaunch());
    EXPECT_EQ (settings.loadWindowSize().width, 1200);
    EXPECT_EQ (contentOf (earlier()), kEarlierText);
    EXPECT_FALSE (file().exists());
}

TEST_F (SettingsMoveOnMounts, AnEarlierFolderThatCannotBeEmptiedKeepsTheOnlyCopy)
{
    // The new place is writable, the earlier folder read-only: the file
    // cannot leave it, so no second copy stays at the new place.
    write (earlier(), kEarlierText);
    // Only the earlier folder becomes read-only. Its file can still be read and copied, but not
    // removed, so a copy made at the new place has to be taken back.
    remountReadOnly (earlier().getParentDirectory());

    OstrelSettings settings;
    EXPECT_FALSE (settings.isFirstLaunch());
    EXPECT_EQ (contentOf (earlier()), kEarlierText);
    EXPECT_FALSE (file().exists());
}
} // namespace
