#include <QPdfDocument>
#include <QPdfView>
