#pragma once

#include <QString>

#include <initializer_list>

class QLabel;
class QWidget;

namespace ostrel {

struct TextStyle;
class VaultTreeState;

// The vault pages' loading, error and empty states: centred, wrapped text in a column
// that stands in the middle of the page.
QLabel* centredText(const QString& text, const TextStyle& style);
QWidget* centredColumn(std::initializer_list<QWidget*> widgets);

// Which of a vault page's states a tree's state shows (in the order of the page stack).
enum class TreePage { Loading, Error, Empty, Tree };
TreePage treePageFor(const VaultTreeState& state);

}  // namespace ostrel
