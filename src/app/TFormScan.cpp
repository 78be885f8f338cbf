/*
 * Builds and runs the main window, in which scanned or dropped images become pages that can be
 * turned, deleted, previewed and saved as PDF. The constructor makes the controls, ties them to
 * the shared settings and starts two scan paths, of which scanPath() picks the one the settings
 * ask for. Pages gather in document_, which the thumbnail strip, the loader and the text
 * recognition share. A save prepares the pages and gives a snapshot of them to one background job;
 * startSave() keeps a callback that saveFinished() runs at the end. The commands are disabled
 * before that hand-over, and the callback enables them again.
 */
#include "TFormScan.h"

#include "ArchivalProfile.h"
#include "FlatToolButton.h"
#include "HelpWindow.h"
#include "PanelColours.h"
#include "ScanProgressPanel.h"
#include "StripControls.h"
#include "WorkingFolder.h"
#include "document/SessionRecovery.h"
#include "imagefiles/ImageFileReader.h"
#include "ocr/OcrEngine.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// The pictures live in the library's resources, which a static library must register itself.
static void InitialiseResources() {
    // Qt's macro cannot be used inside a namespace, so this function stands outside folvane.
    Q_INIT_RESOURCE(folvane);
}

namespace folvane {
namespace {

// The window's backdrop: a header band and a body behind the page strip, our own artwork.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(QWidget* parent) : QWidget(parent) {}

protected:
    // Paints two bands that meet at y = 56, then the dividing line last so that neither fill
    // covers it. A backdrop 449 pixels high gets a body of 449 - 56 = 393 pixels.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient header(0, 0, 0, 56);
        header.setColorAt(0, QColor(214, 228, 243));
        header.setColorAt(1, QColor(168, 196, 226));
        painter.fillRect(QRect(0, 0, width(), 56), header);
        QLinearGradient body(0, 56, 0, height());
        body.setColorAt(0, QColor(236, 241, 247));
        body.setColorAt(1, QColor(204, 217, 232));
        painter.fillRect(QRect(0, 56, width(), height() - 56), body);
        painter.setPen(QColor(120, 150, 185));
        painter.drawLine(0, 56, width(), 56);
    }
};

QLabel* PanelLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// The local files among dropped data, or none when anything else is among them.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (data == nullptr || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        // One web address among the dropped items refuses the whole drop, so a mixed drop is never
        // taken in part.
        if (!url.isLocalFile()) {
            return {};
        }
        files << url.toLocalFile();
    }
    return files;
}

QPushButton* Button(const QString& text, const QString& hint, const char* name, QSize size,
                    QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    // A minimum and not a set size: a wider font or a longer text can still make the button grow.
    button->setMinimumSize(size);
    button->setAutoDefault(false);
    return button;
}

QToolButton* FlatButton(const QString& text, const QString& glyph, const QString& hint,
                        const char* name, QSize size, QWidget* parent) {
    QToolButton* button = FlatToolButton(text, glyph, hint, parent);
    button->setObjectName(name);
    button->setMinimumSize(size);
    return button;
}

// Refuses a preview target that someone else could have put in the shared temporary folder.
bool SafeToWrite(const QString& path) {
#ifndef _WIN32
    // lstat looks at the entry itself and does not follow a symbolic link. A link is therefore not
    // a regular file here and is refused, whatever it points to.
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // A name that does not exist yet may be used. Any other failure, such as a folder that
        // cannot be searched, counts as a refusal.
        return errno == ENOENT;
    }
    // Only a regular file owned by the user this process acts as may be replaced; a folder or
    // another user's file is refused.
    return S_ISREG(info.st_mode) && info.st_uid == geteuid();
#else
    const QFileInfo file(path);
    // Ownership is not looked at here: a free name or a plain file that is not a link is enough.
    return !file.isSymLink() && (!file.exists() || file.isFile());
#endif
}

// The failed save's message, with the reason under it (a full disk is fixed otherwise than a
// folder without rights).
QString SaveFailureText(const QString& error) {
    QString text = "Unable to save, Try a different destination";
    if (!error.isEmpty()) {
        // The reason goes on a line of its own with its first letter raised, so "disk full"
        // becomes "Disk full". The check above matters because front() may not be called on an
        // empty string.
        text += QString("\n") + error.front().toUpper() + error.mid(1);
    }
    return text;
}

} // namespace

// The order of the steps counts. The resources are registered before the first icon is read, the
// controls exist before they are arranged and connected, and the loader, the save job and the
// recognition are made before the scan paths start. The stored settings are not read here but in
// FormActivate(), when the window first becomes active.
TFormScan::TFormScan(SettingsValues& values, Prompts& prompts, QWidget* parent)
    : QMainWindow(parent), values_(values), prompts_(prompts) {
    InitialiseResources();
    setObjectName("FormScan");
    setWindowTitle(" Kestu Folvane");
    setWindowIcon(QIcon(":/folvane/folvane.svg"));
    resize(711, 449);
    setMinimumSize(600, 350);

    auto* backdrop = new Backdrop(this);
    setCentralWidget(backdrop);
    makeControls(backdrop);
    arrangeControls(backdrop);
    connectCommands();
    showSettings();
    makeWindowsAndJobs();
    makeScanPaths();
    setUpPageViews();
}

void TFormScan::makeControls(QWidget* backdrop) {
    SpeedButton13 = Button("Select", "Select scanner to use", "SpeedButton13", {73, 28}, backdrop);
    SpeedButton13->setIcon(QIcon(":/folvane/scanner.svg"));
    SpeedButton13->setLayoutDirection(Qt::RightToLeft); // the glyph right of the text
    Label2 = PanelLabel("Initializing Scanner...", "Label2", backdrop);
    Label1 = PanelLabel("DPI", "Label1", backdrop);
    ComboBox1 = new QComboBox(backdrop);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItems(ResolutionItems());
    ComboBox1->setToolTip("Default scanning resolution in dots per inch (DPI)");
    ComboBox1->setFixedWidth(105);
    ComboBox2 = new QComboBox(backdrop);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->addItems(ColourItems());
    ComboBox2->setToolTip("Default color mode");
    ComboBox2->setFixedWidth(116);
    for (QComboBox* list : {ComboBox1, ComboBox2}) {
        // Tab passes over the lists, and after a choice showSettings() gives the focus back to the
        // page strip, so the keyboard stays with the pages.
        list->setFocusPolicy(Qt::ClickFocus);
    }
    SpeedButton7 = Button("Help", "Open Help Guide", "SpeedButton7", {65, 29}, backdrop);
    SpeedButton11 = Button("Exit", "Exit Folvane", "SpeedButton11", {66, 29}, backdrop);

    Label3 = PanelLabel("0 Page Document", "Label3", backdrop);
    QFont bold = Label3->font();
    bold.setBold(true);
    Label3->setFont(bold);
    // eventFilter() asks EN1 for its viewport on every event it sees, so nothing may send this
    // label an event until EN1 is made further down.
    Label3->installEventFilter(this);
    SpeedButton3 = FlatButton({}, ":/folvane/rotate-left.svg", "Rotate Left", "SpeedButton3",
                              {29, 25}, backdrop);
    SpeedButton4 = FlatButton({}, ":/folvane/rotate-right.svg", "Rotate Right", "SpeedButton4",
                              {29, 25}, backdrop);
    SpeedButton6 = FlatButton({}, ":/folvane/delete.svg", "Delete Selected Page", "SpeedButton6",
                              {29, 25}, backdrop);
    SpeedButton5 =
        FlatButton("Clear Document", {}, "Delete All Pages", "SpeedButton5", {113, 25}, backdrop);
    SpeedButton10 =
        FlatButton("Settings", {}, "Open program settings", "SpeedButton10", {81, 25}, backdrop);

    EN1 = new ThumbnailView(document_, backdrop);
    EN1->setObjectName("EN1");
    EN1->setMinimumSize(100, 100);
    // This registration serves the strip's resizing. Drops reach the viewport, which
    // connectCommands() registers separately.
    EN1->installEventFilter(this);

    SpeedButton1 = Button("Scan", "Start Scanning", "SpeedButton1", {117, 45}, backdrop);
    CheckBox2 = new QCheckBox("Show Scanner Dialog", backdrop);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setToolTip("Show or hide your selected scanners settings dialog");
    CheckBox2->setFocusPolicy(Qt::ClickFocus);
    SpeedButton12 = Button("Preview", "Send document to default PDF reader to email or print",
                           "SpeedButton12", {89, 45}, backdrop);
    SpeedButton2 = Button("Save PDF", "Save scanned PDF", "SpeedButton2", {117, 45}, backdrop);
    Button3 = new QPushButton("Scan WIA", backdrop);
    Button3->setObjectName("Button3");
    // Hidden and given no place in the layout, but still connected to the WIA session in
    // makeScanPaths().
    Button3->hide();
    scanProgress = new ScanProgressPanel(backdrop);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    SaveSelectedPage1 = PopupMenu1->addAction("Save selected page");
    DeletePage1 = PopupMenu1->addAction("Delete selected page");
    Cancel1 = PopupMenu1->addAction("Cancel");

    // Whatever draws its text straight on the light panels takes the panels' colours with it.
    for (QWidget* onPanel :
         std::initializer_list<QWidget*>{Label1, Label2, Label3, SpeedButton3, SpeedButton4,
                                         SpeedButton5, SpeedButton6, SpeedButton10, CheckBox2}) {
        onPanel->setPalette(PanelPalette(onPanel->palette()));
    }
}

void TFormScan::arrangeControls(QWidget* backdrop) {
    auto* layout = new QVBoxLayout(backdrop);
    layout->setContentsMargins(12, 13, 11, 11);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(SpeedButton13);
    header->addWidget(Label2, 1); // the scanner's name takes the room there is, and gives it up
    header->addWidget(Label1);
    header->addWidget(ComboBox1);
    header->addWidget(ComboBox2);
    header->addSpacing(3);
    header->addWidget(SpeedButton7);
    header->addSpacing(10);
    header->addWidget(SpeedButton11);
    layout->addLayout(header);
    layout->addSpacing(20);
    auto* tools = new QHBoxLayout;
    tools->setSpacing(3);
    tools->addWidget(Label3);
    tools->addStretch();
    tools->addWidget(SpeedButton3);
    tools->addWidget(SpeedButton4);
    tools->addSpacing(28);
    tools->addWidget(SpeedButton6);
    tools->addSpacing(28);
    tools->addWidget(SpeedButton5);
    tools->addSpacing(18);
    tools->addWidget(SpeedButton10);
    layout->addLayout(tools);
    layout->addSpacing(5);
    layout->addWidget(EN1, 1);
    // The scan's progress takes a row of its own under the strip while it is shown, so that
    // the footer keeps its room at any width.
    layout->addSpacing(4);
    layout->addWidget(scanProgress, 0, Qt::AlignRight);
    layout->addSpacing(17);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(11);
    footer->addWidget(SpeedButton1);
    auto* switches = new QVBoxLayout;
    switches->addWidget(CheckBox2);
    switches->addWidget(MakeStripSizeSlider(*EN1, backdrop));
    footer->addLayout(switches);
    footer->addStretch();
    footer->addWidget(SpeedButton12);
    footer->addSpacing(4);
    footer->addWidget(SpeedButton2);
    layout->addLayout(footer);
}

void TFormScan::connectCommands() {
    // A scroll area reports the menu position in its viewport's coordinates, so the viewport and
    // not EN1 itself has to map it to the screen.
    connect(EN1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(EN1->viewport()->mapToGlobal(at)); });
    connect(SaveSelectedPage1, &QAction::triggered, this, &TFormScan::save1page);
    // The menu entry, the Delete key and the button share one handler, so they ask the same
    // question before pages go.
    connect(DeletePage1, &QAction::triggered, this, &TFormScan::SpeedButton6Click);
    connect(SpeedButton1, &QPushButton::clicked, this, &TFormScan::SpeedButton1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &TFormScan::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TFormScan::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TFormScan::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TFormScan::SpeedButton5Click);
    connect(SpeedButton6, &QToolButton::clicked, this, &TFormScan::SpeedButton6Click);
    connect(SpeedButton7, &QPushButton::clicked, this, &TFormScan::SpeedButton7Click);
    connect(SpeedButton10, &QToolButton::clicked, this, &TFormScan::SpeedButton10Click);
    connect(SpeedButton11, &QPushButton::clicked, this, &TFormScan::SpeedButton11Click);
    connect(SpeedButton12, &QPushButton::clicked, this, &TFormScan::SpeedButton12Click);
    connect(SpeedButton13, &QPushButton::clicked, this, &TFormScan::SpeedButton13Click);
    // The usual keys press the buttons, so a command that is switched off stays off.
    const std::pair<QKeySequence, QAbstractButton*> keys[] = {
        {QKeySequence::Delete, SpeedButton6},
        {QKeySequence::Save, SpeedButton2},
        {QKeySequence::Print, SpeedButton12},
    };
    for (const auto& [sequence, button] : keys) {
        // The shortcut belongs to this window and does not fire while another window, such as the
        // settings dialog, is the active one.
        connect(new QShortcut(sequence, this), &QShortcut::activated, button,
                &QAbstractButton::click);
    }
    // Image files dropped on the strip come in as pages.
    EN1->setAcceptDrops(true);
    // In a scroll area the drag and drop events arrive at the viewport, so it must accept drops
    // and be watched by the filter itself.
    EN1->viewport()->setAcceptDrops(true);
    EN1->viewport()->installEventFilter(this);
}

void TFormScan::showSettings() {
    // The controls show the live settings and write every change back at once.
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool on) { values_.setDialog(on); });
    // activated is sent for a user's choice and not for setCurrentIndex(), so showValues() can set
    // the lists without writing back to the settings.
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        values_.dpi = index;
        EN1->setFocus();
    });
    connect(ComboBox2, &QComboBox::activated, this, [this](int index) {
        values_.color = index;
        EN1->setFocus();
    });
    connect(&values_, &SettingsValues::changed, this, &TFormScan::showValues);
    connect(&values_, &SettingsValues::dialogToggled, this, &TFormScan::hide_controls);
    // Both are called once by hand, since the signals above only tell of later changes.
    showValues();
    hide_controls();
}

// Makes the dialogs and the workers. Form5 edits values_ directly, so its okPressed signal is what
// makes this window catch up with the edits; changed covers values that are altered elsewhere. The
// save job, the loader and the recognition share pool_.
void TFormScan::makeWindowsAndJobs() {
    Form5 = new TForm5(values_, prompts_, this);
    connect(Form5, &TForm5::okPressed, this, &TFormScan::hide_controls);
    // Calling scanPath() performs the switch: it releases the device of the path left behind, and
    // chosen() then goes to the new path.
    connect(Form5, &TForm5::nativeWiaSwitched, this, [this] { scanPath().chosen(); });
    Form3 = new TForm3(this);
    saveJob_ = std::make_unique<PdfSaveJob>(pool_);
    connect(saveJob_.get(), &PdfSaveJob::pageWritten, this, &TFormScan::showSaveProgress);
    connect(saveJob_.get(), &PdfSaveJob::finished, this, &TFormScan::saveFinished);
    loader_ = std::make_unique<PageLoader>(document_, pool_);
    recognition_ = new BackgroundRecognition(document_, pool_, this);
    connect(Form5, &TForm5::okPressed, this, &TFormScan::followTextSettings);
    connect(&values_, &SettingsValues::changed, this, &TFormScan::followTextSettings);
    followTextSettings();
}

// Brings the background recognition in line with the settings. Switched-off text search is treated
// as an empty language, so one comparison covers both the switch and the language, and calls that
// change neither return without starting an engine.
void TFormScan::followTextSettings() {
    const QString languages = values_.searchable ? values_.textLanguage : QString();
    if (languages == recognitionLanguages_) {
        return;
    }
    // Recorded before the recogniser is made, so a language that fails is not tried again on every
    // settings change, only once the choice itself changes.
    recognitionLanguages_ = languages;
    PageRecogniser recognise;
    try {
        if (!languages.isEmpty()) {
            recognise = RecogniserFor(languages.toStdString());
        }
    } catch (const std::exception&) {
        // A language that is not installed: nothing is recognised now, and a save says why.
    }
    // An empty recogniser is handed over as well, when no text is wanted or the language failed,
    // so that the former language does not stay in use.
    recognition_->setRecogniser(recognise);
    EN1->setTextPendingShown(recognition_->active());
}

// Makes both scan paths, whichever the settings ask for, because the user can switch between them
// while the program runs. The transfer folder concerns the TWAIN path alone: when it cannot be
// made, the window still opens and WIA scanning still works, and SpeedButton1Click() turns away a
// TWAIN scan.
void TFormScan::makeScanPaths() {
    Twain1 = new SaneTwainControl(this, this);
    QString workingFolder;
    try {
        workingFolder = MakeWorkingFolder();
    } catch (const std::exception& error) {
        // Scanning through transfer files is refused with this until the folder is put right.
        workingFolderProblem_ = QString::fromStdString(error.what());
    }
    twainSession = new TwainSession(*Twain1, values_, document_, workingFolder, this);
    wiaLayer_ = std::make_unique<SaneWiaLayer>();
    IO1 = std::make_unique<WiaAcquisition>(*wiaLayer_, document_, this);
    wiaSession = new WiaScanSession(*IO1, document_, values_, this);
    // Both paths report into the same labels and the same progress panel, so the window need not
    // know which one is at work.
    for (ScanPath* path : std::initializer_list<ScanPath*>{twainSession, wiaSession}) {
        connect(path, &ScanPath::statusTextChanged, Label2, &QLabel::setText);
        connect(path, &ScanPath::pageCountTextChanged, Label3, &QLabel::setText);
        connect(path, &ScanPath::message, this,
                [this](const QString& text) { prompts_.tell(this, text); });
        // Starting a running timer begins its wait anew, so requests close together end in one
        // initialisation. With requests at 0 and 1.5 seconds, it runs at 3.5 seconds.
        connect(path, &ScanPath::initialisationRequested, this, [this] { Timer1.start(); });
        connect(path, &ScanPath::scannerListsUpdateRequested, this, &TFormScan::hide_controls);
        connect(path, &ScanPath::selectedPageCentringRequested, EN1,
                &ThumbnailView::centreSelectedPage);
        scanProgress->follow(*path);
    }
    connect(Button3, &QPushButton::clicked, wiaSession, &WiaScanSession::Button3Click);
    // The settings load connects the stored device of the path in use.
    connect(&values_, &SettingsValues::wiaconnectedLoaded, this,
            [this] { scanPath().settingsLoaded(); });
    // A loop of its own, after the connections, so that whatever a path reports while it starts
    // already has a receiver.
    for (ScanPath* path : std::initializer_list<ScanPath*>{twainSession, wiaSession}) {
        path->start();
    }
    scanPath(); // the path in use from now on, so that a switch knows what to let go of

    Timer1.setSingleShot(true);
    Timer1.setInterval(2000);
    connect(&Timer1, &QTimer::timeout, this, &TFormScan::Timer1Timer);
    // The first initialisation comes from the event loop two seconds later, so building the window
    // does not wait for a scanner.
    Timer1.start();
}

// Gives the path the settings ask for and carries out a switch on the way, so it does more than
// look up a pointer. Callers fetch the path anew for each command and do not keep it. On the first
// call there is nothing to release, and the path is just remembered.
ScanPath& TFormScan::scanPath() {
    ScanPath* wanted = values_.nativewia ? static_cast<ScanPath*>(wiaSession) : twainSession;
    if (wanted != currentPath_) {
        // A SANE device takes one client at a time: the path left lets go of the device it
        // keeps open before the other one needs it.
        if (currentPath_ != nullptr) {
            currentPath_->release();
            // Both paths write to the one status label. The new path takes over the text the old
            // one has after its release, so the label and the path agree.
            wanted->takeStatusText(currentPath_->statusText());
        }
        currentPath_ = wanted;
    }
    return *currentPath_;
}

// Copies the settings into the controls. A stored index outside its list shows as no selection,
// -1, and the setting itself is left as it is: with four items, 0 to 3 are shown as they are and 4
// gives -1.
void TFormScan::showValues() {
    // Without the blocker setChecked() would send toggled, which writes to the settings from which
    // this value was just read.
    const QSignalBlocker dialogBlocker(CheckBox2);
    CheckBox2->setChecked(values_.dialog);
    ComboBox1->setCurrentIndex(values_.dpi >= 0 && values_.dpi < ComboBox1->count() ? values_.dpi
                                                                                    : -1);
    ComboBox2->setCurrentIndex(
        values_.color >= 0 && values_.color < ComboBox2->count() ? values_.color : -1);
}

// Loads the settings on the first activation and keeps the minimum size right. The frame is
// measured again on several kinds of event because it may not be known, or may differ, until the
// window is on the screen.
bool TFormScan::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        FormActivate();
    }
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize ||
        event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) {
        keepOuterMinimumSize();
    }
    return QMainWindow::event(event);
}

void TFormScan::keepOuterMinimumSize() {
    // The smallest window is 600 x 350 with its frame; the frame is known once it is shown.
    const QSize frame = (frameGeometry().size() - size()).expandedTo(QSize(0, 0));
    // The minimum size counts the inside of the window, so the frame is taken off: a frame of 16 x
    // 39 in all leaves 584 x 311. Before the window has a frame the result is the full 600 x 350.
    const QSize smallest = QSize(600, 350) - frame;
    // This runs on every move and resize, so the size is set only when it differs.
    if (minimumSize() != smallest) {
        setMinimumSize(smallest);
    }
}

// Handles drags over the strip's viewport. True means the event is used up and the strip does not
// see it; false lets the strip's own handling have it.
bool TFormScan::dropFilter(QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DroppedFiles(drag->mimeData()).isEmpty()) {
            return false; // not ours: the strip's own dragging may want it
        }
        // A copy is asked for even when the source suggests a move, so that the source does not
        // remove its files after the drop.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = DroppedFiles(drop->mimeData());
        if (files.isEmpty()) {
            return false;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        openImageFiles(files);
        return true;
    }
    default:
        return false;
    }
}

void TFormScan::openImageFiles(const QStringList& files) {
    // The callback runs when the loading has ended. The count is shown even if some files failed,
    // and the failures are told in one message, one to a line.
    loadImageFiles(files, [this](const QStringList& failures) {
        showPageCount();
        if (!failures.isEmpty()) {
            prompts_.tell(this, failures.join('\n'));
        }
    });
}

// Serves three watched objects: the strip's viewport for drops, the count label for a double click
// and the strip for its height. Resizing is not swallowed, since the strip still has to lay itself
// out.
bool TFormScan::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EN1->viewport() && dropFilter(event)) {
        return true;
    }
    if (watched == Label3 && event->type() == QEvent::MouseButtonDblClick) {
        Label3DblClick();
        return true;
    }
    if (watched == EN1 && event->type() == QEvent::Resize) {
        // Thumbnails are 40 pixels less than the strip is high, and 20 less wide than high.
        const int height = EN1->height() - 40;
        // A strip 200 high gets thumbnails of 140 x 160. The strip's minimum height of 100 still
        // leaves 40 x 60, so neither side falls to zero.
        EN1->setThumbnailSize(QSize(height - 20, height));
    }
    return QMainWindow::eventFilter(watched, event);
}

// Loads the stored settings once, at the first activation; activated_ keeps later ones from
// overwriting changes made since. By then the scan paths are connected, so the load's
// wiaconnectedLoaded signal reaches the path in use.
void TFormScan::FormActivate() {
    if (activated_) {
        return;
    }
    // Set before the load, so that another activation arriving during it does not start a second
    // one.
    activated_ = true;
    values_.wiaconnected = 0;
    LoadSettings(values_);
    showPageCount();
}

void TFormScan::showPageCount() {
    Label3->setText(QString::number(document_.count()) + " Page Document");
}

// The resolution and colour lists apply when the scanner's own dialog is off, so they are shown
// exactly when values_.dialog is false.
void TFormScan::hide_controls() {
    const bool lists = !values_.dialog;
    Label1->setVisible(lists);
    ComboBox1->setVisible(lists);
    ComboBox2->setVisible(lists);
}

// Queues the files with the loader, which places the pages at the selection. With showCount false
// the per-page callback stays empty, so the count text is left alone while pages come in.
void TFormScan::loadImageFiles(const QStringList& paths,
                               std::function<void(const QStringList& failures)> done,
                               bool showCount) {
    PageLoader::PageDelivered delivered;
    if (showCount) {
        delivered = [this](int) { showPageCount(); };
    }
    loader_->load(paths, PagePlace::AtSelection, std::move(delivered), std::move(done));
}

bool TFormScan::loading() const {
    return loader_->loading();
}

void TFormScan::Label3DblClick() {
    const QString testFile = QDir::homePath() + "/test.tif";
    if (QFileInfo::exists(testFile)) {
        loadImageFiles({testFile}, {}, false); // failures are ignored, and the count text stays
    }
}

void TFormScan::SpeedButton1Click() {
    ScanPath& path = scanPath();
    // Only the TWAIN path needs the working folder; the same problem does not stop a WIA scan.
    if (&path == twainSession && !workingFolderProblem_.isEmpty()) {
        prompts_.tell(this, "Cannot scan: " + workingFolderProblem_);
        return;
    }
    path.scan();
}

void TFormScan::SpeedButton13Click() {
    scanPath().select();
}

void TFormScan::Timer1Timer() {
    Timer1.stop();
    // The path is picked when the timer fires, so after a switch during the wait the new path is
    // initialised, not the one that asked.
    scanPath().initialise();
}

void TFormScan::SpeedButton3Click() {
    turnMarkedPages(false);
}

void TFormScan::SpeedButton4Click() {
    turnMarkedPages(true);
}

// Asks before deleting, and does not ask at all on an empty document. The pages that go are the
// marked ones, which can be more than one.
void TFormScan::SpeedButton6Click() {
    if (document_.count() == 0) {
        return;
    }
    if (prompts_.askOkCancel(this, "Delete Page, are you sure ?", "Confirm") !=
        Prompts::Answer::Ok) {
        return;
    }
    deleteMarkedPages();
    showPageCount();
}

void TFormScan::SpeedButton5Click() {
    if (document_.count() == 0) {
        return;
    }
    if (prompts_.askOkCancel(this, "Clear this document, are you sure", "Confirm") !=
        Prompts::Answer::Ok) {
        return;
    }
    document_.clear();
    showPageCount();
}

// Looks beside the program first and then in the installed place. The second path is returned
// unchecked, so the caller has to test that the file exists.
QString TFormScan::HelpFile() {
    const QString beside = QCoreApplication::applicationDirPath() + "/help.html";
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    return QCoreApplication::applicationDirPath() + "/../share/doc/folvane/help.html"; // installed
}

void TFormScan::SpeedButton7Click() {
    const QString help = HelpFile();
    if (QFileInfo::exists(help)) {
        // The canonical path takes the ".." out of the installed location. It would be empty for a
        // file that does not exist, hence the test before it.
        HelpWindow::Show(this, QFileInfo(help).canonicalFilePath());
    }
}

void TFormScan::SpeedButton10Click() {
    // The result of exec() is not needed: the dialog has already written its changes to the
    // settings, however it was left.
    Form5->exec();
}

void TFormScan::SpeedButton11Click() {
    // Stored before the question, so the settings are kept even when the exit is cancelled.
    SaveSettings(values_);
    if (document_.count() > 0) {
        const Prompts::Answer answer =
            prompts_.askChoice(this, "Do you want to save this document before quiting", "Confirm",
                               {Prompts::Answer::Yes, Prompts::Answer::No, Prompts::Answer::Cancel},
                               Prompts::Answer::Cancel);
        if (answer == Prompts::Answer::Yes) {
            SpeedButton2Click();
            return;
        }
        if (answer == Prompts::Answer::Cancel) {
            return;
        }
    }
    // Tells closeEvent() that the user has answered, so that close() does not put the same
    // question a second time.
    exitAnswered_ = true;
    close();
}

// Decides whether the window may go. A running save refuses the close outright; otherwise unsaved
// pages bring up a question, unless the exit button has just asked it. Discard goes on to the end,
// while Save and Cancel both keep the window open for now.
void TFormScan::closeEvent(QCloseEvent* event) {
    SaveSettings(values_);
    if (saving()) {
        event->ignore(); // the file being written reads the session's pages
        return;
    }
    if (!exitAnswered_ && document_.hasUnsavedPages()) {
        const Prompts::Answer answer = prompts_.askChoice(
            this, "Do you want to save this document before quiting", "Confirm",
            {Prompts::Answer::Save, Prompts::Answer::Discard, Prompts::Answer::Cancel},
            Prompts::Answer::Cancel);
        if (answer == Prompts::Answer::Save) {
            // The window closes once the file is written; a failed or cancelled save keeps it.
            SpeedButton2Click();
            // After a cancelled file dialog no job is running, so the flag stays false. Otherwise
            // the save's callback sees it and closes the window, and this method then runs again
            // with the pages marked as saved.
            closeAfterSave_ = saving();
        }
        if (answer != Prompts::Answer::Discard) {
            event->ignore();
            return;
        }
    }
    // The answer holds for one close only.
    exitAnswered_ = false;
    // Nothing of the session is needed any more: its folder goes.
    document_.clear();
    event->accept();
}

void TFormScan::markSavedIfWhole(const std::vector<SnapshotPage>& saved) {
    // Pages that came while the file was written are not in it, and stay unsaved.
    if (static_cast<int>(saved.size()) != document_.count()) {
        return;
    }
    for (const SnapshotPage& page : saved) {
        if (!document_.indexOfPage(page.id)) {
            return;
        }
    }
    document_.markSaved();
}

// Connects to the failure signal before attaching, so trouble during the attaching is told as
// well. A store that is not usable is reported and attached all the same.
void TFormScan::attachPageStore(std::shared_ptr<PageStore> store) {
    connect(&document_, &PageDocument::storeFailed, this,
            [this](const QString& message) { prompts_.tell(this, message); });
    if (!store->usable()) {
        prompts_.tell(this, store->problem());
    }
    // The store is moved away here, so its state has to be read before this line.
    document_.attachStore(std::move(store));
}

// Offers each earlier session that still has pages, one question at a time. Later leaves its
// folder untouched. Recover adds the pages to the present document, and whatever could not be read
// is told in one message for that session.
void TFormScan::offerRecovery() {
    // With a store attached its own root is searched, so attachPageStore() has to come first if
    // that root is the one wanted.
    const QString root = document_.store() ? document_.store()->root() : SessionsRoot();
    for (const OrphanSession& orphan : FindOrphanSessions(root)) {
        if (orphan.pageCount == 0) {
            continue;
        }
        const Prompts::Answer answer = prompts_.askChoice(
            this,
            QString("Recover %1 pages from an earlier session?").arg(orphan.pageCount) +
                (orphan.journalLost ? "\nIts journal is damaged: the pages come back in the order "
                                      "they came in, and their order and turns may be lost."
                                    : ""),
            "Confirm", {Prompts::Answer::Recover, Prompts::Answer::Discard, Prompts::Answer::Later},
            Prompts::Answer::Later);
        if (answer == Prompts::Answer::Discard) {
            DiscardSession(orphan.folder);
        } else if (answer == Prompts::Answer::Recover) {
            QStringList problems;
            try {
                // The pixels are checked too: a page whose pixels are damaged is told and left
                // out now, where it would otherwise stand blank in the document and fail every
                // save of it, and its file would go with the folder.
                const RecoveredSession session = ReadSession(orphan.folder, true);
                problems = session.problems + document_.restorePages(session.pages);
                // Reached only when reading and restoring threw nothing. After an exception the
                // folder is not removed here, so the session's files are not lost with the failed
                // attempt.
                if (document_.store() != nullptr) {
                    document_.store()->removeFolderLater(orphan.folder);
                } else {
                    DiscardSession(orphan.folder);
                }
            } catch (const std::exception& error) {
                problems << QString::fromStdString(error.what());
            }
            if (!problems.isEmpty()) {
                prompts_.tell(this, "Some of the earlier session could not be recovered:\n" +
                                        problems.join("\n"));
            }
        }
    }
    showPageCount();
}

// The default folder wins when it is switched on and filled in, then the folder of the last save
// in this window, then the home folder.
QString TFormScan::initialSaveFolder() const {
    if (values_.defsave && !values_.folderpath.isEmpty()) {
        return values_.folderpath;
    }
    return lastSaveFolder_.isEmpty() ? QDir::homePath() : lastSaveFolder_;
}

QString TFormScan::askSaveFile() {
    const QString file = prompts_.askSaveFileNamed(this, initialSaveFolder(), SuggestedFileName());
    if (!file.isEmpty()) {
        // Remembered as soon as a file is picked, whether or not the save succeeds. A cancelled
        // dialog leaves the former folder in place.
        lastSaveFolder_ = QFileInfo(file).absolutePath();
    }
    return file;
}

SaveChoices TFormScan::currentSaveChoices() const {
    SaveChoices choices;
    // A quality setting that yields no value falls back to 60.
    choices.jpegQuality = values_.jpegQuality().value_or(60);
    choices.paperIndex = values_.papersize;
    choices.pageAsScanned = values_.pageAsScanned;
    choices.creator = CreatorText().toStdString();
    choices.producer = ProducerText().toStdString();
    return choices;
}

// Locks what could change the document or start another job while a save runs. The keyboard
// shortcuts click these buttons, so they are locked too. The two menu entries are actions and not
// part of the strip, and need their own switch.
void TFormScan::setCommandsEnabled(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton6,
             SpeedButton10, SpeedButton11, SpeedButton12, SpeedButton13, EN1}) {
        control->setEnabled(enabled);
    }
    SaveSelectedPage1->setEnabled(enabled);
    DeletePage1->setEnabled(enabled);
}

// Must run before the snapshot is taken, so that the snapshot carries the values prepared here.
// Callers turn away an empty document first; a maximum of 0 would make the bar a busy indicator
// without progress.
void TFormScan::prepareWithProgress(const SaveChoices& choices) {
    Form3->show();
    Form3->Label2->setText("Compressing Images");
    Form3->ProgressBar1->setMaximum(document_.count());
    Form3->ProgressBar1->setValue(0);
    PreparePagesForSave(document_, choices);
}

SnapshotPdfExtras TFormScan::saveExtras() {
    // A missing language or profile is told once per save, and the file is written without it.
    SnapshotPdfExtras extras;
    try {
        // The ready recogniser serves only if it was made for the language now set. The settings
        // can have changed without followTextSettings() having run, and then the language is
        // checked here.
        if (values_.searchable && recognition_->active() &&
            values_.textLanguage == recognitionLanguages_) {
            // Checked already when the settings were taken in: checking the languages again
            // starts an engine, which would hold the window for a tenth of a second.
            extras.recognise = recognition_->recogniser();
        } else if (values_.searchable) {
            extras.recognise = RecogniserFor(values_.textLanguage.toStdString());
        }
        if (values_.archival) {
            extras.archival = std::make_shared<const ArchivalDocument>(SystemArchivalDocument());
        }
    } catch (const std::exception& error) {
        prompts_.tell(this, QString::fromStdString(error.what()));
    }
    return extras;
}

bool TFormScan::saving() const {
    return saveJob_->running();
}

// Starts the one background save. There is a single slot for the callback and the finishing text,
// so callers check saving() first. Both are stored before the job starts, so that its signals find
// them.
void TFormScan::startSave(const QString& path, std::vector<SnapshotPage> pages,
                          const QString& finishingText, SaveDone done) {
    saveDone_ = std::move(done);
    saveFinishingText_ = finishingText;
    saveJob_->start(path, std::move(pages), saveExtras());
}

void TFormScan::showSaveProgress(int pagesWritten, int pageCount) {
    // With five pages the text changes when the fifth is reported. A save with an empty finishing
    // text, as from save1page(), leaves the label as it is.
    if (pagesWritten == pageCount && !saveFinishingText_.isEmpty()) {
        Form3->Label2->setText(saveFinishingText_); // every page is in; the file is completed
    }
    Form3->ProgressBar1->setValue(pagesWritten);
}

void TFormScan::saveFinished(const QString& error, const std::vector<SnapshotPage>& records) {
    // The callback is taken out and the slot emptied before it runs, since it may show messages or
    // lead to another save, which would fill the slot again.
    const SaveDone done = std::move(saveDone_);
    saveDone_ = nullptr;
    if (done) {
        done(error, records);
    }
}

// Puts the parameters the save worked out back on the pages. Pages are found by id because their
// positions can shift while the file is written, and a page deleted meanwhile is skipped.
void TFormScan::keepSavedRecords(const std::vector<SnapshotPage>& records) {
    for (const SnapshotPage& record : records) {
        if (const std::optional<int> index = document_.indexOfPage(record.id)) {
            *document_.pageParams(*index) = record.params;
        }
    }
}

// Takes the pages just saved out of the document and keeps those that came later.
void TFormScan::removeSavedPages(const std::vector<SnapshotPage>& saved) {
    // Giving back the memory of many large pages takes long: a worker lets go of the images.
    std::vector<SharedPageImage> images;
    for (const SnapshotPage& page : saved) {
        if (const std::optional<int> index = document_.indexOfPage(page.id)) {
            // This extra reference keeps the image alive when its page is deleted below, so its
            // memory is not given back at that moment.
            images.push_back(document_.pageSource(*index).memory); // stored pages hold none
        }
    }
    // The pages found again are compared with all there are now. Three saved with one since
    // deleted gives two; if the document holds two, nothing new has come and it can be cleared at
    // once, but with three the saved ones go one by one.
    if (static_cast<int>(images.size()) == document_.count()) {
        document_.clear();
    } else {
        // Pages that arrived during the save were not part of it, so they stay.
        for (const SnapshotPage& page : saved) {
            // The position is looked up for every page, since each deletion moves the later ones:
            // after page 0 goes, the former page 1 is at 0.
            if (const std::optional<int> index = document_.indexOfPage(page.id)) {
                document_.deletePage(*index);
            }
        }
    }
    // The vector sits behind a shared pointer so that the lambda can clear it, as its own captured
    // values are constant.
    pool_.submit([images = std::make_shared<std::vector<SharedPageImage>>(std::move(images))] {
        images->clear();
    });
}

// Saves the whole document. The work after the file dialog is split: the pages are prepared here,
// the file is written by the job, and the lambda tidies up for success and failure alike.
void TFormScan::SpeedButton2Click() {
    if (document_.count() == 0 || saving()) {
        return;
    }
    const QString file = askSaveFile();
    if (file.isEmpty()) {
        Form3->hide();
        return;
    }
    setCommandsEnabled(false);
    prepareWithProgress(currentSaveChoices());
    startSave(file, TakeSnapshot(document_), "Writing PDF to file",
              [this, file](const QString& error, const std::vector<SnapshotPage>& records) {
                  // Comes first, while the saved pages are still in the document; the automatic
                  // clearing below may remove them.
                  keepSavedRecords(records);
                  Form3->hide();
                  // The wish to close is taken and reset whatever the outcome, so a failed save
                  // keeps the window open and does not make a later save close it.
                  const bool closing = std::exchange(closeAfterSave_, false);
                  if (error.isEmpty()) {
                      // Has to come before the automatic clearing: it compares the number saved
                      // with the document, and after clearing three saved pages would meet a count
                      // of 0.
                      markSavedIfWhole(records);
                      if (closing) {
                          // Left to the event loop, because this callback still has to tidy the
                          // document and enable the commands.
                          QTimer::singleShot(0, this, &QWidget::close);
                      }
                      if (values_.autoclear) {
                          removeSavedPages(records);
                      }
                      // Until the next change of the document, which shows the count again.
                      Label3->setText("Document Saved");
                      if (values_.autoopen) {
                          prompts_.openForTheUser(this, file);
                      }
                  } else {
                      prompts_.tell(this, SaveFailureText(error));
                  }
                  setCommandsEnabled(true);
              });
}

QString TFormScan::PreviewFile() {
    return TemporaryFolder() + "/Document.pdf";
}

// Writes the document to one name in the temporary folder and opens it. Each preview replaces the
// last, and the document is not marked as saved by it.
void TFormScan::SpeedButton12Click() {
    if (document_.count() == 0 || saving()) {
        return;
    }
    const QString preview = PreviewFile();
    setCommandsEnabled(false);
    prepareWithProgress(currentSaveChoices());
    // Serves both as the job's callback and as a direct call when the target is refused, so the
    // progress window and the commands are put right either way.
    const auto done = [this, preview](const QString& error,
                                      const std::vector<SnapshotPage>& records) {
        keepSavedRecords(records);
        Form3->hide();
        if (!error.isEmpty()) {
            prompts_.tell(this, "Unable to save to " + QDir::toNativeSeparators(preview));
        }
        setCommandsEnabled(true);
        // An earlier preview of our own is opened even when this one failed; a file that
        // someone else put there is not.
        if (error.isEmpty() || SafeToWrite(preview)) {
            // A free name also passes the test above, so after a failed save there may be no file
            // to open.
            if (QFileInfo::exists(preview)) {
                prompts_.openForTheUser(this, preview);
            }
        }
    };
    if (!SafeToWrite(preview)) {
        // The text only marks the failure, since the message names the path and not the reason.
        // The empty record list leaves the pages' parameters alone.
        done("the preview file is not ours to replace", {});
        return;
    }
    startSave(preview, TakeSnapshot(document_), "Opening PDF...", done);
}

// Saves the selected page as a file of its own. It works on enbParams_ and not on the page's
// parameters in the document, does not show the progress window and does not mark anything as
// saved.
void TFormScan::save1page() {
    if (document_.count() == 0 || document_.selectedImage() == nullptr || saving()) {
        return;
    }
    const QString file = askSaveFile();
    if (file.isEmpty()) {
        return;
    }
    // The dialog runs its own event loop, so the selection is taken after it.
    const std::optional<int> selected = document_.selectedIndex();
    // The shared image keeps the pixels alive until the job has written them, even if the page
    // leaves the document meanwhile.
    const SharedPageImage page = selected ? document_.sharedPageImage(*selected) : nullptr;
    if (!page || page->isEmpty()) {
        return;
    }
    const SaveChoices choices = currentSaveChoices();
    if (choices.pageAsScanned) { // the page's own size comes from its own resolution
        enbParams_.ResolutionX = document_.pageParams(*selected)->ResolutionX;
        enbParams_.ResolutionY = document_.pageParams(*selected)->ResolutionY;
    }
    PreparePage(*page, enbParams_, choices); // the paper follows the selected page's shape
    PrepareDocumentInfo(enbParams_, choices);
    setCommandsEnabled(false);
    // The id 0 is not looked up in the document: the callback takes the parameters straight from
    // the first record.
    startSave(file, {SnapshotPage{0, page, enbParams_, {}, {}}}, {},
              [this](const QString& error, const std::vector<SnapshotPage>& records) {
                  if (!records.empty()) {
                      // The parameters the save returns become the starting point for the next
                      // single-page save.
                      enbParams_ = records.front().params;
                  }
                  if (!error.isEmpty()) {
                      prompts_.tell(this, SaveFailureText(error));
                  }
                  setCommandsEnabled(true);
              });
}

} // namespace folvane
