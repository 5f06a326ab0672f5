#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace wardlet::app::design {

// The three button sizes; their metrics are Tokens.buttonSizes, in this order.
namespace ModernButtonSize {
Q_NAMESPACE
QML_ELEMENT

enum Size { Small, Regular, Large };
Q_ENUM_NS(Size)

}  // namespace ModernButtonSize
}  // namespace wardlet::app::design
