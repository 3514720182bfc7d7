// The editor's icon, compiled in as a Qt resource in the sizes window managers ask for.
#pragma once

#include <QIcon>

namespace velmora {

QIcon programIcon();

}  // namespace velmora
