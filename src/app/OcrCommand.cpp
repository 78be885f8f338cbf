/*
 * Reads a PDF, recognises the text of each page image on a pool of workers and writes the pages
 * out again with that text attached. The arguments and the output target are checked first and end
 * in status 2; what goes wrong later is thrown and ends in status 1. Page images are decoded by
 * the ordinary image reader, which gets JPEG data as it is and the other codings wrapped in a
 * small TIFF file made in memory. Writing starts only when every page has been recognised, so one
 * failed page means that the output is not begun.
 */
#include "OcrCommand.h"

#include "document/PdfFile.h"
#include "document/WorkerPool.h"
#include "imagefiles/ImageFileReader.h"
#include "ocr/OcrEngine.h"
#include "pdf/OwnPdfReader.h"
#include "pdf/PdfStreamWriter.h"
#include "settings/SettingsValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace folvane {
namespace {

// A TIFF file in memory holding one strip coded as the PDF image is, so that the TIFF reader
// decodes every coding this program writes but JPEG.
std::vector<std::uint8_t> TiffAround(const OwnPdfPage& page,
                                     const std::vector<std::uint8_t>& data) {
    std::uint16_t compression = 1;
    std::uint32_t t4Options = 0;
    // K has the meaning it has in PDF: below 0 is Group 4 (TIFF compression 4), 0 is
    // one-dimensional Group 3, and above 0 is mixed Group 3, which TIFF marks with bit 0 of its T4
    // options.
    if (page.filter == "CCITTFaxDecode") {
        compression = page.k < 0 ? 4 : 3;
        t4Options = page.k > 0 ? 1 : 0;
    } else if (page.filter == "LZWDecode") {
        compression = 5;
    } else if (page.filter == "RunLengthDecode") {
        compression = 32773; // the same runs as PackBits
    } else if (!page.filter.empty()) {
        throw std::runtime_error("an image coded as " + page.filter + " cannot be read back");
    }
    struct Tag {
        std::uint16_t id;
        std::uint16_t type; // 3 short, 4 long
        std::uint32_t value;
    };
    // Header, entry count, room for 12 entries of 12 bytes and the offset of a next directory: 158
    // bytes. At most 11 entries are used (10, and 292 for Group 3), so the offset can be fixed
    // before the list is complete, and the resize below fills the rest with zeros. With more than
    // 12 entries that resize would cut the directory short.
    const std::uint32_t dataOffset = 8 + 2 + 12 * 12 + 4;
    std::vector<Tag> tags = {
        {256, 4, static_cast<std::uint32_t>(page.width)},
        {257, 4, static_cast<std::uint32_t>(page.height)},
        {258, 3, page.oneBit ? 1u : 8u},
        {259, 3, compression},
        {262, 3, page.oneBit ? 1u : 2u}, // 1-bit: 1 is paper; else red, green, blue
        {273, 4, dataOffset},
        {277, 3, page.oneBit ? 1u : 3u},
        {278, 4, static_cast<std::uint32_t>(page.height)},
        {279, 4, static_cast<std::uint32_t>(data.size())},
        {284, 3, 1},
    };
    if (compression == 3) {
        tags.push_back({292, 4, t4Options});
    }
    // The little-endian mark, the number 42 and the offset 8, where the directory starts right
    // behind this header. TIFF wants the entries in rising order of their ids, so a new tag has to
    // go in its place in the list.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&tiff](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            tiff.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    put(static_cast<std::uint32_t>(tags.size()), 2);
    for (const Tag& tag : tags) {
        put(tag.id, 2);
        put(tag.type, 2);
        put(1, 4);
        put(tag.value, 4); // a short fills the first two bytes, little-endian
    }
    // A next-directory offset of zero ends the chain, so the reader finds one image.
    put(0, 4);
    tiff.resize(dataOffset, 0);
    tiff.insert(tiff.end(), data.begin(), data.end());
    return tiff;
}

// Decodes one page to pixels. The reader hands over what it finds through a callback; the first
// image is kept, later ones are dropped, and finding none is an error. `index` counts from 0 and
// serves only the names in messages, which count from 1.
DecodedPage DecodePage(const OwnPdfPage& page, std::size_t index) {
    const std::vector<std::uint8_t>& data = page.coded.image->Data;
    const std::vector<std::uint8_t> bytes =
        page.filter == "DCTDecode" ? data : TiffAround(page, data);
    std::optional<DecodedPage> decoded;
    ReadImageBytes(bytes.data(), bytes.size(), "page " + QString::number(index + 1), {},
                   [&decoded](DecodedPage p) {
                       if (!decoded) {
                           decoded = std::move(p);
                       }
                   });
    if (!decoded) {
        throw std::runtime_error("page " + std::to_string(index + 1) + " holds no image");
    }
    return std::move(*decoded);
}

// Thrown while the arguments are parsed and caught right after the loop, where it becomes a
// message with the usage text. It does not derive from std::exception, so the handlers around the
// later work would not catch it.
struct UsageError {
    QString message;
};

// The input's bytes. Only a regular file is read: a named pipe would wait for a writer that may
// never come, and a device such as /dev/zero never ends.
QByteArray ReadInputFile(const QString& path) {
    const std::string name = QDir::toNativeSeparators(path).toStdString();
    QFile file;
#ifndef _WIN32
    // Opened without waiting, so that a named pipe is found out rather than waited on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    }
    struct stat info {};
    // The open descriptor is examined, not the path, so the file that is tested is the file that
    // is read, even if the name is given to another one in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        const char* kind = S_ISDIR(info.st_mode)    ? "a folder, not a file"
                           : S_ISFIFO(info.st_mode) ? "a named pipe, not a file"
                           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device, not a file"
                                                                            : "not a regular file";
        throw std::runtime_error("cannot read " + name + ": it is " + kind);
    }
    // Once this succeeds the QFile owns the descriptor and closes it; after a failure it is closed
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw std::runtime_error("cannot read " + name + ": " + file.errorString().toStdString());
    }
#else
    if (!QFileInfo(path).isFile()) {
        throw std::runtime_error("cannot read " + name + ": it is not a file");
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + name + ": " + file.errorString().toStdString());
    }
#endif
    // readAll has no error result of its own, so a read that broke off shows only as fewer bytes
    // than the file's size. A file that grows between the read and this comparison is refused too.
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size()) {
        throw std::runtime_error("cannot read " + name +
                                 " to its end: " + file.errorString().toStdString());
    }
    return bytes;
}

} // namespace

QString OcrCommandUsage() {
    return "usage: folvane ocr [--lang L] [--jobs N] [--] INPUT.pdf -o OUTPUT.pdf|-\n"
           "\n"
           "Writes a PDF file this program made earlier again with the text of every page\n"
           "recognised and laid invisibly under its image, in the language L (the saved\n"
           "setting, eng at first; several as eng+deu). The images and the document\n"
           "information are kept as they are. PDF files of other programs are refused.\n"
           "-o - writes the PDF to standard output (a file or a pipe, not a terminal).\n";
}

int RunOcrCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors) {
    QString input;
    QString output;
    std::optional<QString> language; // given, even empty, it is checked; else the setting
    int jobs = WorkerPool::DefaultThreadCount();
    try {
        for (int i = 0; i < arguments.size(); ++i) {
            const QString& argument = arguments[i];
            // Takes the argument after the current one and moves the loop past it. It is taken as
            // it stands, dash or not: `-o -` gives "-" as the output, and `--lang --jobs` takes
            // "--jobs" as the language.
            auto value = [&]() {
                if (i + 1 >= arguments.size()) {
                    throw UsageError{argument + " needs a value"};
                }
                return arguments[++i];
            };
            // Answered as soon as it is reached: arguments after it go unchecked, while a mistake
            // before it still ends in status 2.
            if (argument == "--help" || argument == "-h") {
                out << OcrCommandUsage();
                return 0;
            }
            if (argument == "-o" || argument == "--output") {
                output = value();
            } else if (argument == "--lang") {
                language = value();
            } else if (argument == "--jobs") {
                bool ok = false;
                jobs = value().toInt(&ok);
                if (!ok || jobs < 1 || jobs > 1024) {
                    throw UsageError{"the jobs must be a whole number from 1 to 1024"};
                }
            } else if (argument == "--" && i + 1 < arguments.size() && input.isEmpty()) {
                input = arguments[++i]; // a name that starts with a dash
            } else if (argument.startsWith("-") || !input.isEmpty()) {
                // A second input ends up here, and so does a `--` that comes last or after the
                // input, because the branch for it wants a name to follow and no input yet.
                throw UsageError{"unexpected " + argument};
            } else {
                input = argument;
            }
        }
        if (input.isEmpty() || output.isEmpty()) {
            throw UsageError{"give one INPUT.pdf and -o OUTPUT.pdf"};
        }
    } catch (const UsageError& error) {
        errors << "folvane ocr: " << error.message << "\n" << OcrCommandUsage();
        return 2;
    }
    // Recognising every page for a target that cannot take the file would be wasted.
    if (const QString problem = OutputTargetProblem(output); !problem.isEmpty()) {
        errors << "folvane ocr: " << problem << "\n";
        return 2;
    }

    try {
        SettingsValues stored;
        LoadSettings(stored, StoreAccess::ReadOnly);
        const std::string languages = language.value_or(stored.textLanguage).toStdString();
        // Done before the input is opened, so an exception from this check costs no reading or
        // decoding.
        CheckOcrLanguages(languages);

        const QByteArray bytes = ReadInputFile(input);
        OwnPdfDocument document;
        // The reader's own refusal says what does not fit; the user learns what is read.
        try {
            document = ReadOwnPdf(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()));
        } catch (const std::exception& error) {
            throw std::runtime_error(input.toStdString() + " is " + error.what() +
                                     "; only files made by folvane can be made searchable");
        }
        if (document.hasTextLayer) {
            throw std::runtime_error(input.toStdString() + " is searchable already");
        }

        // Each page is decoded and recognised on a worker; only the text is kept.
        std::mutex mutex;
        // The workers touch `finished` and `failure` only under the mutex. All of these are
        // declared outside the pool's block so that they outlive the pool. Once the wait below has
        // seen every page finished, no task writes to them any more, and `failure` can be read
        // without the lock.
        std::condition_variable done;
        std::size_t finished = 0;
        std::optional<std::string> failure;
        {
            WorkerPool pool(jobs);
            for (std::size_t i = 0; i < document.pages.size(); ++i) {
                // `i` is captured by value because the loop moves on while tasks wait. Each task
                // touches only its own element of `document.pages`, and the vector must not change
                // its size while tasks run.
                pool.submit([&, i] {
                    std::optional<PageText> text;
                    std::string error;
                    // An exception is turned into text here instead of leaving the task: the count
                    // below has to rise for failed pages as well, or the wait would never end.
                    try {
                        OwnPdfPage& page = document.pages[i];
                        const DecodedPage decoded = DecodePage(page, i);
                        const double pointsWide = static_cast<double>(page.coded.placement.width);
                        // Pixels across, divided by the width in inches (72 points each) and
                        // rounded to the nearest whole number: 2550 pixels on 612 points give 300.
                        const int dpi = static_cast<int>(page.width * 72.0 / pointsWide + 0.5);
                        text = RecognisePage(decoded.image.view(), dpi, languages);
                    } catch (const std::exception& e) {
                        error = "page " + std::to_string(i + 1) + ": " + e.what();
                    }
                    const std::lock_guard lock(mutex);
                    if (text) {
                        document.pages[i].coded.text = std::move(text);
                    } else if (!failure) {
                        // The first failure to arrive is the one reported, which need not be that
                        // of the lowest page number.
                        failure = error;
                    }
                    ++finished;
                    done.notify_all();
                });
            }
            std::unique_lock lock(mutex);
            // A document without pages passes at once, since 0 equals 0.
            done.wait(lock, [&] { return finished == document.pages.size(); });
        }
        if (failure) {
            throw std::runtime_error(*failure);
        }
        // Pages go out in document order, whatever order the workers finished them in. Each coded
        // page is moved into the writer, so `document.pages` must not be used for its images
        // afterwards. The first page and the creation date taken from the input are handed on at
        // the end.
        WriteFileAtomically(output, [&](OutputStream& stream) {
            PdfStreamWriter writer(stream, document.pages.size(),
                                   PdfDocumentOptions{true, nullptr});
            for (OwnPdfPage& page : document.pages) {
                writer.addPage(std::move(page.coded));
            }
            writer.finish(document.firstPage, document.creationDate);
        });
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is a std::exception too, so it has to be caught first to get this
        // message. One thrown inside a page's task does not come here: it arrives as that page's
        // error text.
        errors << "folvane ocr: not enough memory to read " << QDir::toNativeSeparators(input)
               << "\n";
        return 1;
    } catch (const std::exception& error) {
        errors << "folvane ocr: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace folvane
