#include "PageDocument.h"

#include "DocumentError.h"
#include "PdfFile.h"
#include "pdf/PdfWriter.h"

namespace folvane {

PageDocument::PageDocument(QObject* parent) : QAbstractListModel(parent) {}

PageParams PageDocument::NewRecord(const PageParams* neighbour) {
    PageParams params;
    if (neighbour != nullptr) {
        params.takeCodingFieldsFrom(*neighbour);
    }
    return params;
}

void PageDocument::TakeDelivery(PageParams& params, const DecodedPage& page) {
    params.ResolutionX = page.resolutionX;
    params.ResolutionY = page.resolutionY;
}

PageDocument::Page PageDocument::newPage(const PageParams* neighbour) {
    Page page;
    page.id = nextId_++;
    page.image = std::make_shared<const PageImage>();
    page.params = NewRecord(neighbour);
    return page;
}

int PageDocument::appendPage() {
    const int index = count();
    beginInsertRows(QModelIndex(), index, index);
    pages_.push_back(newPage(pages_.empty() ? nullptr : &pages_.back().params));
    endInsertRows();
    setSelection(index);
    return index;
}

int PageDocument::insertPage(int index) {
    if (index < 0 || index > count()) {
        throw DocumentError("cannot insert a page at position " + std::to_string(index));
    }
    beginInsertRows(QModelIndex(), index, index);
    const PageParams* neighbour = contains(index)  ? &pages_[static_cast<std::size_t>(index)].params
                                  : pages_.empty() ? nullptr
                                                   : &pages_.back().params;
    pages_.insert(pages_.begin() + index, newPage(neighbour));
    endInsertRows();
    if (selected_ && *selected_ >= index) {
        setSelection(*selected_ + 1);
    }
    return index;
}

void PageDocument::setPageImage(int index, PageImage image) {
    setPageImage(index, std::make_shared<const PageImage>(std::move(image)));
}

void PageDocument::setPageImage(int index, SharedPageImage image) {
    if (!contains(index)) {
        throw DocumentError("there is no page " + std::to_string(index));
    }
    if (!image) {
        image = std::make_shared<const PageImage>();
    }
    Page& page = pages_[static_cast<std::size_t>(index)];
    page.image = std::move(image);
    page.revision = nextRevision_++;
    pageChanged(index);
}

int PageDocument::deliverPage(DecodedPage page, PagePlace where) {
    const int index =
        where == PagePlace::End ? appendPage() : insertPage(selectedIndex().value_or(count()));
    TakeDelivery(pages_[static_cast<std::size_t>(index)].params, page);
    setPageImage(index, std::move(page.image));
    return index;
}

void PageDocument::movePage(int from, int to) {
    if (!contains(from) || !contains(to) || from == to) {
        return;
    }
    const std::optional<PageId> selectedId =
        selected_ ? std::optional<PageId>(pageId(*selected_)) : std::nullopt;
    // Qt's move takes the row in front of which the page lands, counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    Page page = std::move(pages_[static_cast<std::size_t>(from)]);
    pages_.erase(pages_.begin() + from);
    pages_.insert(pages_.begin() + to, std::move(page));
    endMoveRows();
    if (selectedId) {
        setSelection(indexOfPage(*selectedId));
    }
}

void PageDocument::deletePage(int index) {
    if (!contains(index)) {
        return;
    }
    beginRemoveRows(QModelIndex(), index, index);
    pages_.erase(pages_.begin() + index);
    endRemoveRows();
    if (pages_.empty()) {
        setSelection(std::nullopt);
    } else if (selected_ && *selected_ > index) {
        setSelection(*selected_ - 1);
    } else if (selected_ && *selected_ == index) {
        selected_.reset(); // the page at this index is a different one now
        setSelection(std::min(index, count() - 1));
    }
}

void PageDocument::clear() {
    beginResetModel();
    pages_.clear();
    endResetModel();
    setSelection(std::nullopt);
}

void PageDocument::selectPage(int index) {
    if (contains(index)) {
        setSelection(index);
    }
}

void PageDocument::deselect() {
    setSelection(std::nullopt);
}

void PageDocument::setSelection(std::optional<int> index) {
    if (selected_ == index) {
        return;
    }
    selected_ = index;
    emit selectionChanged(index);
}

const PageImage* PageDocument::selectedImage() const {
    if (!selected_) {
        return nullptr;
    }
    const PageImage& image = *pages_[static_cast<std::size_t>(*selected_)].image;
    return image.isEmpty() ? nullptr : &image;
}

void PageDocument::setSelectedImage(PageImage image) {
    if (selected_) {
        setPageImage(*selected_, std::move(image));
    }
}

const PageImage* PageDocument::pageImage(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].image.get() : nullptr;
}

SharedPageImage PageDocument::sharedPageImage(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].image : nullptr;
}

PageId PageDocument::pageId(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].id : 0;
}

std::optional<int> PageDocument::indexOfPage(PageId id) const {
    for (int i = 0; i < count(); ++i) {
        if (pages_[static_cast<std::size_t>(i)].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

PageParams* PageDocument::pageParams(int index) {
    return contains(index) ? &pages_[static_cast<std::size_t>(index)].params : nullptr;
}

const PageParams* PageDocument::pageParams(int index) const {
    return contains(index) ? &pages_[static_cast<std::size_t>(index)].params : nullptr;
}

std::int32_t PageDocument::imageWidth(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].image->width() : 0;
}

std::int32_t PageDocument::imageHeight(int index) const {
    return contains(index) ? pages_[static_cast<std::size_t>(index)].image->height() : 0;
}

template <typename Turn> void PageDocument::turnSelected(Turn turn) {
    const PageImage* image = selectedImage();
    if (image == nullptr) {
        return;
    }
    setSelectedImage(turn(*image));
}

void PageDocument::rotateSelectedLeft() {
    turnSelected(RotateLeft);
}

void PageDocument::rotateSelectedRight() {
    turnSelected(RotateRight);
}

void PageDocument::pageChanged(int index) {
    const QModelIndex changed = createIndex(index, 0);
    emit dataChanged(changed, changed);
}

void PageDocument::savePdfToStream(OutputStream& out, bool& abort) {
    abort = false;
    if (pages_.empty()) {
        return;
    }
    auto state = PDFBeginDocument();
    for (Page& page : pages_) {
        EncoderContext context{{}, abort};
        PDFAddPage(*state, page.image->view(), page.params, context);
        if (abort) {
            break;
        }
    }
    PDFEndDocument(std::move(state), out, pages_.front().params);
}

void PageDocument::savePdfToFile(const QString& path) {
    if (pages_.empty()) {
        throw DocumentError("the document has no pages to save");
    }
    bool abort = false;
    WriteFileAtomically(path, [&](OutputStream& out) { savePdfToStream(out, abort); });
}

int PageDocument::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant PageDocument::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !contains(index.row())) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return QString::number(index.row() + 1);
    }
    if (role == RevisionRole) {
        return QVariant::fromValue(pages_[static_cast<std::size_t>(index.row())].revision);
    }
    if (role == PageIdRole) {
        return QVariant::fromValue(pages_[static_cast<std::size_t>(index.row())].id);
    }
    return {};
}

void SavePageToPdfFile(const QString& path, const PageImage& image, PageParams& params) {
    if (image.isEmpty()) {
        throw DocumentError("there is no page image to save");
    }
    WriteFileAtomically(path, [&](OutputStream& out) {
        bool abort = false;
        EncoderContext context{{}, abort};
        PDFWriteImage(out, image.view(), params, context);
    });
}

} // namespace folvane
