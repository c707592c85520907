#pragma once
// The application object of the windowed modes. The service never makes one: it has no display
// and paints its receipts through the graphic environment's QGuiApplication.
#include <QApplication>

namespace vorzo::janelas {

// Makes the process's QApplication on the calling thread (it becomes the windows' thread) and
// points the graphic environment of the receipts at it, so no second application object is made.
// Keeps the C library's locale the process had: Qt takes the environment's for it, and the
// number and text conversions of the program read "." and the C collation. `argc` and `argv`
// must outlive the object. Throws vorzo::Erro when a Qt application object already exists.
QApplication& IniciarAplicacaoJanelas(int& argc, char** argv);

}  // namespace vorzo::janelas
