/*
 * Reduces a document to plain values, so that one built in memory can be compared with one
 * recovered from disk. Live documents and recovered sessions go through the same conversion, page
 * by page in order, and the resulting lists compare with ==. Replaying a script gives the state
 * after each number of changes, against which a session cut off at some point can be matched.
 */
#pragma once

#include "StoreScript.h"
#include "document/SessionRecovery.h"

#include <QDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace folvane::test {

// What a document is, for comparing one with a recovered session: each page's pixels (turned)
// and the fields of its record that a change can set.
struct PageState {
    SharedPageImage image;
    std::int32_t resolutionX = 0;
    std::int32_t resolutionY = 0;
    std::int32_t jpegQuality = 0;
    TPageCompression compression = CompressG4;
    // Null when the page has no recognised text.
    std::shared_ptr<const PageText> text;
    // Images are compared by content and must not be null. Texts are compared by content when both
    // exist; otherwise the pointers are compared, which is true only if both are null.
    bool operator==(const PageState& other) const {
        return *image == *other.image && resolutionX == other.resolutionX &&
               resolutionY == other.resolutionY && jpegQuality == other.jpegQuality &&
               compression == other.compression &&
               (text && other.text ? *text == *other.text : text == other.text);
    }
};
using DocumentState = std::vector<PageState>;

inline PageState StateOf(SharedPageImage image, const PageParams& params,
                         std::shared_ptr<const PageText> text) {
    return {std::move(image),   params.ResolutionX,     params.ResolutionY,
            params.JpegQuality, params.PageCompression, std::move(text)};
}

inline DocumentState StateOf(const PageDocument& document) {
    DocumentState state;
    for (int i = 0; i < document.count(); ++i) {
        state.push_back(
            StateOf(document.sharedPageImage(i), *document.pageParams(i), document.pageText(i)));
    }
    return state;
}

inline DocumentState StateOf(const RecoveredSession& session) {
    DocumentState state;
    for (const RecoveredPage& page : session.pages) {
        // Loads the page's pixels through its source, so pixels that cannot be read back show up
        // here.
        state.push_back(StateOf(page.source().load(), page.params, page.text));
    }
    return state;
}

// The document after each number of changes of a script, from none to all.
inline std::vector<DocumentState>
StatesOf(const std::vector<std::function<void(PageDocument&)>>& script) {
    std::vector<DocumentState> all;
    PageDocument document;
    // The empty document comes first, so entry n is the state after n changes and a script of 19
    // steps gives 20 entries.
    all.push_back(StateOf(document));
    for (const auto& step : script) {
        step(document);
        all.push_back(StateOf(document));
    }
    return all;
}

inline const std::vector<DocumentState>& ScriptStates() {
    // Built on the first call and then kept, as replaying the script creates pages of several
    // million pixels.
    static const std::vector<DocumentState> states = StatesOf(StoreScript());
    return states;
}

inline QStringList SessionFolders(const QString& root) {
    QStringList folders;
    for (const QFileInfo& info :
         QDir(root).entryInfoList({"session-*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        folders << info.absoluteFilePath();
    }
    return folders;
}

} // namespace folvane::test
