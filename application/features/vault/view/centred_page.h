#pragma once

#include <QString>

#include <initializer_list>

class QLabel;
class QWidget;

namespace ostrel {

struct TextStyle;

// The vault pages' loading, error and empty states: centred, wrapped text in a column
// that stands in the middle of the page.
QLabel* centredText(const QString& text, const TextStyle& style);
QWidget* centredColumn(std::initializer_list<QWidget*> widgets);

}  // namespace ostrel
