#pragma once
// The warnings window: a tree of warnings with "&OK" to close it. A top-level window of its own
// (its own task-bar entry), deleted when it is closed. Nothing fills the tree yet, and "Exportar"
// does nothing: its save dialog is prepared but never opened.
#include <QIcon>
#include <QWidget>

#include <vector>

class QFileDialog;
class QFrame;
class QPushButton;
class QTreeWidget;

namespace vorzo::janelas {

class Tform_exibe_erro : public QWidget {
 public:
  Tform_exibe_erro();

  QFrame* Panel1;       // the bottom bar: btnExportar and Panel2
  QFrame* Panel2;       // holds BitBtn2, at the bar's right
  QPushButton* BitBtn2;
  QPushButton* btnExportar;
  QTreeWidget* tvErros;
  // The icons of the tree's items, by index: information, warning, error.
  std::vector<QIcon> ImageList1;
  QFileDialog* dlgSaveTxt;

  void BitBtn2Click();
  void btnExportarClick();
};

}  // namespace vorzo::janelas
