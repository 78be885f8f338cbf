#pragma once

#include "PagePreparation.h"
#include "PdfPipeline.h"
#include "imagefiles/ImageFileReader.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace folvane {

// What `folvane pdf` writes: every page of every image file, in order, as one PDF.
struct ImageFilesPdfRequest {
    QStringList images;
    QString output;
    SaveChoices choices;
    std::optional<TPageCompression> compression; // every page's coding, instead of the usual
    ImageReadOptions reading;
    // Recognises each page's text for an invisible layer over its image; none: no text layer.
    PageRecogniser recognise;
    // Kept for the long term (PDF/A-2B) when given.
    const ArchivalDocument* archival = nullptr;
};

// Reads the files on the pool, each page taking its record by the rule of delivered pages and
// the save preparation, and writes the PDF as the pages are coded. The target is replaced only
// when the whole file is written; on a failure or a cancel it stays as it was. Throws the first
// failure, naming the file and page.
void WriteImageFilesAsPdf(const ImageFilesPdfRequest& request, WorkerPool& pool,
                          const PipelineOptions& options = {});

} // namespace folvane
