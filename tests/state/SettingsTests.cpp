// The per-user settings file shared by every instance: where it lies, its
// exact form, how stored texts read, when it is written, and how it recovers
// from a damaged file or a failed save. HOME points at a fresh folder in
// every test.

#include "OstrelSettings.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace
{
using ostrel::test::TemporaryHome;

// A settings file in the framework's XML form.
std::string propertiesFile (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n");
    for (const auto& [name, value] : entries)
        text += std::string ("  <VALUE name=\"") + name + "\" val=\"" + value + "\"/>\r\n";
    return text + "</PROPERTIES>\r\n";
}

std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString().toStdString();
}

void write (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    if (bytes.empty())
        ASSERT_TRUE (file.create().wasOk());
    else
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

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

    EXPECT_FALSE (file().getParentDirectory().exists()) << "reading writes nothing";
}

TEST_F (Settings, CompletingTheSetupWritesTheFileInTheUsersHome)
{
    {
        OstrelSettings settings;
        settings.markFirstLaunchDone();
        EXPECT_FALSE (settings.isFirstLaunch());

        // ~/KESTRANE_AUDIO/OstrelBrisko.xml on Linux.
        EXPECT_EQ (contentOf (file()), propertiesFile ({ { "isFirstLaunch", "0" } }));

        settings.saveWindowSize (1093, 855);
        EXPECT_EQ (contentOf (file()),
                   propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1093" }, { "windowHeight", "855" } }));
    }

    {
        OstrelSettings next;
        EXPECT_FALSE (next.isFirstLaunch());
        EXPECT_EQ (next.loadWindowSize().width, 1093);
        EXPECT_EQ (next.loadWindowSize().height, 855);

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

        OstrelSettings settings;
        EXPECT_EQ (settings.isFirstLaunch(), c.isFirstLaunch) << '"' << c.text << '"';
        EXPECT_EQ (settings.loadWindowSize().width, c.size) << '"' << c.text << '"';
        EXPECT_EQ (settings.loadWindowSize().height, c.size) << '"' << c.text << '"';
    }
}

TEST_F (Settings, KeyNamesAreCaseSensitive)
{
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
    settings.saveWindowSize (0, 939);
    settings.saveWindowSize (1200, 0);
    settings.saveWindowSize (-5, -5);
    EXPECT_EQ (contentOf (file()), "untouched");
    EXPECT_EQ (settings.loadWindowSize().width, 1200);
    EXPECT_EQ (settings.loadWindowSize().height, 939);

    settings.saveWindowSize (1201, 939);
    EXPECT_EQ (contentOf (file()),
               propertiesFile ({ { "isFirstLaunch", "0" }, { "windowWidth", "1201" }, { "windowHeight", "939" } }));
}

TEST_F (Settings, AZeroSizeStoresNothing)
{
    {
        OstrelSettings settings;
        settings.saveWindowSize (0, 855);
        settings.saveWindowSize (1093, 0);
    }

    EXPECT_FALSE (file().exists());
}

TEST_F (Settings, EachInstanceKeepsTheCopyItLoadedAndTheLastSaveDecides)
{
    OstrelSettings first, second;
    EXPECT_TRUE (first.isFirstLaunch()); // loads: no file yet

    second.markFirstLaunchDone();
    EXPECT_TRUE (first.isFirstLaunch()) << "never re-read";

    first.saveWindowSize (1400, 1095);
    EXPECT_EQ (contentOf (file()), propertiesFile ({ { "windowWidth", "1400" }, { "windowHeight", "1095" } }));

    OstrelSettings third;
    EXPECT_TRUE (third.isFirstLaunch());
    EXPECT_EQ (third.loadWindowSize().width, 1400);
}

// A damaged file reads as empty, and the next save replaces it whole.
TEST_F (Settings, ADamagedOrUnreadableFileIsReplacedByTheNextSave)
{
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
              ASSERT_TRUE (f.getParentDirectory().createDirectory());
              ASSERT_EQ (::symlink (f.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
          } },
        // (root may read it all the same; it then reads as stored)
        { "a file nobody may read",
          [] (const juce::File& f)
          {
              write (f, propertiesFile ({ { "isFirstLaunch", "1" } }));
              ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0), 0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryHome caseHome;
        c.damage (caseHome.settingsFile());

        {
            OstrelSettings settings;
            EXPECT_TRUE (settings.isFirstLaunch());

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
    ASSERT_TRUE (folder.replaceWithText ("x"));

    OstrelSettings settings;
    settings.markFirstLaunchDone();
    EXPECT_FALSE (settings.isFirstLaunch()) << "the value lives on in memory";
    EXPECT_TRUE (folder.existsAsFile());

    ASSERT_TRUE (folder.deleteFile());
    settings.markFirstLaunchDone(); // changes nothing, but the set is still unsaved
    EXPECT_EQ (contentOf (file()), propertiesFile ({ { "isFirstLaunch", "0" } }));
}

TEST_F (Settings, AFailedSaveIsRetriedWhenTheInstanceEnds)
{
    const auto folder = file().getParentDirectory();

    {
        ASSERT_TRUE (folder.replaceWithText ("x"));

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
        if (std::getenv ("OSTREL_TEST_PRIVATE_VAR") == nullptr)
            GTEST_SKIP() << "needs a private /var (run through run-with-private-var.sh)";

        isPrivate = true;

        allUsers = OstrelSettings::makeOptions();
        allUsers.commonToAllUsers = true;
        ASSERT_EQ (allUsers.getDefaultFile().getFullPathName(), "/var/KESTRANE_AUDIO/OstrelBrisko.xml");
    }

    void TearDown() override
    {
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
} // namespace
