// The program icon, compiled in as a Qt resource.
#include "editor/program_icon.h"

namespace velmora {

QIcon programIcon() {
    QIcon icon;
    for (const char* size : {"16", "32", "64", "128"}) icon.addFile(QString(":/resources/velmconf-%1.png").arg(size));
    return icon;
}

}  // namespace velmora
