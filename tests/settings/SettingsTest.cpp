/*
 * Checks how settings travel between SettingsValues and the store on disk, and how the paper
 * choice sets the inch texts and the PDF page size. The store tests plant raw texts or save a
 * filled object, load into a new SettingsValues and compare its fields. Loading depends on order:
 * the marker gates the main section, and a number that cannot be parsed ends the load while fields
 * read earlier keep their new values. The PaperSizes tests touch no store and so need no fixture.
 */
#include "settings/PaperSizes.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsValues.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// Every test gets a settings store of its own in a temporary folder.
class Settings : public ::testing::Test {
protected:
    // The path is process-wide and applies only to QSettings objects built afterwards, so it has
    // to be set before the test body touches the store.
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.path().string()));
    }
    // Qt works out the file name from the organisation and application names, so these must match
    // the ones the store itself uses.
    QString storePath() const {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kestu", "folvane")
            .fileName();
    }
    // Writes raw texts past SaveSettings, so a test can plant values that a save would not
    // produce. Keys not named keep what earlier calls left.
    void store(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            WriteSetting(name, value);
        }
    }
    // GoogleTest builds a new fixture object for each test, so no stored value reaches the next
    // one.
    test::TempDir dir;
};

TEST_F(Settings, FirstStartKeepsTheDefaultsAndMakesTheStore) {
    SettingsValues values;
    LoadSettings(values);
    EXPECT_TRUE(QFile::exists(storePath()));
    EXPECT_TRUE(values.dialog);
    // Indexes are checked through their item lists, which ties the default index 2 to the row it
    // must select.
    EXPECT_EQ(ResolutionItems()[values.dpi], "200 - Standard");
    EXPECT_EQ(ColourItems()[values.color], "Black & White");
    EXPECT_EQ(values.jpegQuality(), 60);
    EXPECT_EQ(RejectionItems()[values.rej], "500");
    EXPECT_TRUE(values.autoclear);
    EXPECT_FALSE(values.defsave);
    EXPECT_EQ(PaperSizeItems()[values.papersize], "Letter  8.5 x 11");
    EXPECT_EQ(values.wiaconnected, 0);
    EXPECT_EQ(values.folderpath, DefaultSaveFolder());
}

// The marker is compared with its capital letter, unlike SettingTextToBool, which accepts "true".
// The stored values are therefore skipped, and dpi stays 2 instead of becoming 5.
TEST_F(Settings, MarkerMustReadTrueExactly) {
    store({{"rsaved224", "true"}, {"dialog", "False"}, {"dpi", "5"}});
    SettingsValues values;
    LoadSettings(values);
    EXPECT_TRUE(values.dialog);
    EXPECT_EQ(values.dpi, 2);
}

TEST_F(Settings, LoadingStopsAtTheFirstValueThatIsNotANumber) {
    store({{"rsaved224", "True"}});
    SettingsValues values;
    // The spy counts only signals sent after it is made, so it must exist before the load.
    QSignalSpy dialogSwitch(&values, &SettingsValues::dialogToggled);
    LoadSettings(values); // dialog missing reads false; dpi missing stops the load
    EXPECT_FALSE(values.dialog);
    EXPECT_EQ(dialogSwitch.count(), 1); // the switch ran as a click would
    EXPECT_EQ(values.dpi, 2);
    // An absent boolean would have turned this false, as it did dialog; staying true shows that
    // nothing after dpi was applied.
    EXPECT_TRUE(values.autoclear);

    // The marker from the first store call is still in place. Now dpi parses as 1, "x" fails at
    // color, and negative is not reached although True is stored.
    store({{"dpi", "1"}, {"color", "x"}, {"negative", "True"}});
    SettingsValues again;
    LoadSettings(again);
    EXPECT_EQ(again.dpi, 1);
    EXPECT_FALSE(again.negative); // after the failure
}

TEST_F(Settings, ListIndexOutsideTheListSelectsNothing) {
    SettingsValues saved;
    // Saving the defaults first writes the marker and valid numbers for the other keys, so the
    // load gets as far as jpg.
    SaveSettings(saved);
    store({{"dpi", "9"}, {"jpg", "11"}});
    SettingsValues values;
    LoadSettings(values);
    // Loading takes 9 without a range check; only the save turns an index outside the list into
    // -1.
    EXPECT_EQ(values.dpi, 9);
    EXPECT_EQ(values.jpegQuality(), std::nullopt);
    SaveSettings(values);
    EXPECT_EQ(ReadSetting("dpi"), "-1");
}

// Reading ignores letter case and takes the other texts tried here as false, "1" and the empty
// text included. This is why an absent key switches a boolean off.
TEST_F(Settings, BooleanTexts) {
    struct Case {
        const char* text;
        bool value;
    };
    const Case cases[] = {{"TRUE", true}, {"True", true}, {"true", true},  {"yes", false},
                          {"1", false},   {"", false},    {"False", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SettingTextToBool(c.text), c.value) << c.text;
    }
    EXPECT_EQ(BoolToSettingText(true), "True");
    EXPECT_EQ(BoolToSettingText(false), "False");
}

TEST_F(Settings, SaveWritesAllSeventeenValuesAndLoadReadsThemBack) {
    SettingsValues values;
    // Dialog, dpi, defsave, autoclear and wiaconnected differ from the defaults pinned by the
    // first-start test, so a key lost in saving or loading would show.
    values.dialog = false;
    values.dpi = 4;
    values.color = 2;
    values.negative = values.filetrx = values.convletter = values.convcolor = true;
    values.defsave = values.nativewia = values.autoopen = true;
    values.autoclear = false;
    // The surrounding blanks must be gone from both the stored text and the loaded field.
    values.folderpath = "  /home/me/Scans  ";
    values.rej = 17;
    values.jpg = 10;
    values.papersize = 1;
    values.wiaconnected = 3;
    SaveSettings(values);

    // Sixteen settings and the marker make the seventeen rows. No line above sets the marker, so
    // SaveSettings has to write it for the load below to work.
    const char* const expected[][2] = {{"dialog", "False"},
                                       {"dpi", "4"},
                                       {"color", "2"},
                                       {"negative", "True"},
                                       {"filetrx", "True"},
                                       {"convletter", "True"},
                                       {"convcolor", "True"},
                                       {"defsave", "True"},
                                       {"nativewia", "True"},
                                       {"autoclear", "False"},
                                       {"folderpath", "/home/me/Scans"},
                                       {"rej", "17"},
                                       {"autoopen", "True"},
                                       {"jpg", "10"},
                                       {"papersize", "1"},
                                       {"wiaconnected", "3"},
                                       {"rsaved224", "True"}};
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(ReadSetting(name), value) << name;
    }

    SettingsValues loaded;
    LoadSettings(loaded);
    EXPECT_FALSE(loaded.dialog);
    EXPECT_EQ(loaded.folderpath, "/home/me/Scans");
    EXPECT_EQ(loaded.jpegQuality(), 100);
    EXPECT_EQ(loaded.paperWidthInches, "5.8"); // the inch fields follow the loaded paper
    EXPECT_EQ(loaded.paperHeightInches, "8.3");
    EXPECT_EQ(loaded.wiaconnected, 3);
}

TEST_F(Settings, TextSettingsLiveInTheirOwnSectionAndLoadWithoutTheMarker) {
    SettingsValues values;
    values.searchable = true;
    values.textLanguage = "eng+deu";
    values.archival = true;
    SaveSettings(values);
    EXPECT_EQ(ReadSectionSetting("text", "searchable"), "True");
    EXPECT_EQ(ReadSectionSetting("text", "language"), "eng+deu");
    EXPECT_EQ(ReadSectionSetting("text", "archival"), "True");
    EXPECT_EQ(ReadSetting("searchable"), ""); // the settings section holds only its own keys

    // Values of the section count even without the marker; missing ones keep their defaults.
    WriteSetting("rsaved224", "False");
    // This replaces the True saved above with an empty text, which the load treats as missing,
    // leaving archival as a new object has it.
    WriteSectionSetting("text", "archival", "");
    SettingsValues loaded;
    LoadSettings(loaded);
    EXPECT_TRUE(loaded.searchable);
    EXPECT_EQ(loaded.textLanguage, "eng+deu");
    EXPECT_FALSE(loaded.archival);
}

TEST_F(Settings, ThePageSizeLivesInItsOwnSection) {
    SettingsValues values;
    values.pageAsScanned = true;
    SaveSettings(values);
    EXPECT_EQ(ReadSectionSetting("page", "size"), "as scanned");
    EXPECT_EQ(ReadSetting("size"), "");

    // Rows that must change the field start from the opposite value, and rows that must leave it
    // start from the expected one, so an ignored text can be told from an applied one.
    struct Case {
        const char* stored;
        bool startsAs;
        bool loadsAs;
    };
    const Case cases[] = {
        {"as scanned", false, true},
        {"paper", true, false},
        {"", true, true},           // missing: the state stays
        {"postcard", false, false}, // unknown: the state stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteSectionSetting("page", "size", c.stored);
        SettingsValues loaded;
        loaded.pageAsScanned = c.startsAs;
        LoadSettings(loaded);
        EXPECT_EQ(loaded.pageAsScanned, c.loadsAs);
    }
}

TEST(PaperSizes, InchTextsFollowThePaper) {
    SettingsValues values;
    values.setPapersize(5);
    EXPECT_EQ(values.paperWidthInches, "11");
    EXPECT_EQ(values.paperHeightInches, "17");
    values.setPapersize(-1); // no row: the texts stay
    EXPECT_EQ(values.paperWidthInches, "11");
    EXPECT_EQ(PaperSizeItems()[5], "Legder 11 x 17");
}

TEST(PaperSizes, GetPdfSize) {
    struct Case {
        int paper;
        std::int32_t w, h;
        PdfPageSize expected;
    };
    // Sizes are in points, 72 to the inch. For papers 0 and -1 a scan wider than high swaps the
    // sides, 3508 x 2480 giving 842 x 595, while equal sides, 0 x 0 included, stay upright. The
    // pixel counts do not scale the page: 10 x 20 on paper 1 still gives 421 x 595.
    const Case cases[] = {
        {0, 2480, 3508, {595, 842}},  {0, 3508, 2480, {842, 595}},  {0, 1000, 1000, {595, 842}},
        {-1, 2550, 3300, {612, 792}}, {-1, 3300, 2550, {792, 612}}, {0, 0, 0, {595, 842}},
        {1, 10, 20, {421, 595}},      {2, 10, 20, {842, 1190}},     {4, 10, 20, {612, 1008}},
        {6, 10, 20, {612, 792}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getpdfsize(c.paper, c.w, c.h), c.expected)
            << c.paper << " " << c.w << " x " << c.h;
    }
}

} // namespace
} // namespace folvane
