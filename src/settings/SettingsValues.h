#pragma once

#include "SettingsStore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace folvane {

// The items of the settings' drop-down lists.
const QStringList& ResolutionItems();  // "100 - V Low" ... "600 - Max"
const QStringList& ColourItems();      // "Black & White", "Greyscale", "Color"
const QStringList& RejectionItems();   // "10" ... "5000"
const QStringList& JpegQualityItems(); // "5" ... "100"
QStringList PaperSizeItems();          // the paper-size table's texts

// The live settings: one value per setting, with its design default. The window's controls show
// and edit these values, and every command reads them at the moment it acts. A list index
// outside its list means no item is selected.
class SettingsValues : public QObject {
    Q_OBJECT

public:
    explicit SettingsValues(QObject* parent = nullptr);

    bool dialog = true;
    int dpi = 2;
    int color = 0;
    bool negative = false;
    bool filetrx = false;
    bool convletter = false;
    bool convcolor = false;
    bool defsave = false;
    bool nativewia = false;
    bool autoclear = true;
    QString folderpath;
    int rej = 7;
    bool autoopen = false;
    int jpg = 6;
    int papersize = 3;
    int wiaconnected = 0;
    // Saved documents: each page's text recognised and laid under its image, in this language
    // (or several joined with "+"); and stored as an archival document. Kept in the section
    // "text" of the store, beside the settings above.
    bool searchable = false;
    QString textLanguage = "eng";
    bool archival = false;
    // The size of each saved PDF page: the chosen paper (false), or the page's own size at its
    // resolution (true). Kept in the section "page" of the store.
    bool pageAsScanned = false;
    // The inch texts of the paper size, refreshed when the paper size is chosen.
    QString paperWidthInches = "8.5";
    QString paperHeightInches = "11";

    // Setters that tell the controls. The setters of dialog and defsave also run what their check
    // boxes run when clicked.
    void setDialog(bool value);
    void setDefsave(bool value);
    void setPapersize(int index); // a user's choice: also refreshes the inch texts
    void refreshInchFields();

    // The JPEG quality the selected item of the quality list shows, or none.
    std::optional<int> jpegQuality() const;

signals:
    void changed();              // any value; controls re-read what they show
    void dialogToggled(bool on); // the scanner-dialog switch
    void defsaveToggled(bool on);
    void wiaconnectedLoaded(int index); // the stored WIA device index has been loaded
};

// The default folder before the user picks one: the root drive on Windows, the home folder
// elsewhere.
QString DefaultSaveFolder();

// The texts of the page-size setting, as stored and as listed: "paper", "as scanned".
const QStringList& PageSizeItems();

// Writes the sixteen values in their stored forms, in order, then the marker; then the values of
// the sections "text" and "page".
void SaveSettings(const SettingsValues& values);
// Reads the stored values into the live ones when the marker says a full set was saved; stops
// silently at the first value that cannot be applied.
// The window's load makes a missing store; a command only reads. The section "text" is read
// whether or not the marker is there, and so is "page"; a value missing from them keeps its state.
void LoadSettings(SettingsValues& values, StoreAccess access = StoreAccess::MakeWhenMissing);

} // namespace folvane

namespace folvane {

// The document information every saved PDF carries: the maker's web address comes from the
// setting "makerurl" when one is stored.
QString CreatorText();
QString ProducerText();

} // namespace folvane
