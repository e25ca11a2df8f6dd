#include <QPdfDocument>
#include <QPdfWriter>
