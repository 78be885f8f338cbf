/*
 * Gives the base class its fallbacks for naming a source or an option, and turns properties into
 * text. Both fallbacks throw, unlike the optional methods that do nothing by default, so a request
 * a control cannot meet is not silently dropped.
 */
#include "TTwainControl.h"

namespace folvane {

void TTwainControl::useSource(const QString& name) {
    throw TwainError("this scanner control cannot be given the source " + name.toStdString());
}

void TTwainControl::setSourceOption(const QString& name, const QVariant&) {
    throw TwainError("this scanner control sets no option by name, such as " + name.toStdString());
}

// The scripted control builds its recorded "write" lines from these names, so changing one changes
// what `calls` holds. Without a default case, compilers can warn about an enumerator that has no
// name here.
const char* PropertyName(TwainProperty property) {
    switch (property) {
    case TwainProperty::disableAfterAcquire:
        return "disableAfterAcquire";
    case TwainProperty::showUI:
        return "showUI";
    case TwainProperty::autoCleanBuffer:
        return "autoCleanBuffer";
    case TwainProperty::sourceIndex:
        return "sourceIndex";
    case TwainProperty::maxImages:
        return "maxImages";
    case TwainProperty::errorCode:
        return "errorCode";
    case TwainProperty::errorText:
        return "errorText";
    case TwainProperty::xferCount:
        return "xferCount";
    case TwainProperty::feederReady:
        return "feederReady";
    case TwainProperty::feederEnabled:
        return "feederEnabled";
    case TwainProperty::autoFeed:
        return "autoFeed";
    case TwainProperty::resolution:
        return "resolution";
    case TwainProperty::pixelType:
        return "pixelType";
    case TwainProperty::dataSourceOpen:
        return "dataSourceOpen";
    case TwainProperty::appProductName:
        return "appProductName";
    case TwainProperty::transferMode:
        return "transferMode";
    case TwainProperty::fileName:
        return "fileName";
    case TwainProperty::fileFormat:
        return "fileFormat";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

} // namespace folvane
