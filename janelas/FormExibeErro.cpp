#include "janelas/FormExibeErro.hpp"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vorzo::janelas {

// No parent and the plain window type: its own task-bar entry, never tied to another window.
Tform_exibe_erro::Tform_exibe_erro() : QWidget(nullptr, Qt::Window) {
  setObjectName("form_exibe_erro");
  setWindowTitle(QString::fromUtf8("Relatório de Advertências"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(520, 320);

  ImageList1 = {style()->standardIcon(QStyle::SP_MessageBoxInformation),
                style()->standardIcon(QStyle::SP_MessageBoxWarning),
                style()->standardIcon(QStyle::SP_MessageBoxCritical)};

  tvErros = new QTreeWidget(this);
  tvErros->setObjectName("tvErros");
  tvErros->setHeaderHidden(true);
  tvErros->setIconSize(QSize(16, 16));

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::StyledPanel);
  Panel1->setFixedHeight(41);
  btnExportar = new QPushButton(QStringLiteral("Exportar"), Panel1);
  btnExportar->setObjectName("btnExportar");
  btnExportar->setFixedSize(75, 25);
  Panel2 = new QFrame(Panel1);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedWidth(93);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("&OK"), Panel2);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setFixedSize(75, 25);

  auto* barra2 = new QHBoxLayout(Panel2);
  barra2->setContentsMargins(8, 0, 8, 0);
  barra2->addWidget(BitBtn2);
  auto* barra = new QHBoxLayout(Panel1);
  barra->setContentsMargins(8, 0, 0, 0);
  barra->setSpacing(0);
  barra->addWidget(btnExportar);
  barra->addStretch();
  barra->addWidget(Panel2);
  auto* janela = new QVBoxLayout(this);
  janela->setContentsMargins(0, 0, 0, 0);
  janela->setSpacing(0);
  janela->addWidget(tvErros);
  janela->addWidget(Panel1);

  // Prepared as the window describes it; no code opens it.
  dlgSaveTxt = new QFileDialog(this);
  dlgSaveTxt->setObjectName("dlgSaveTxt");
  dlgSaveTxt->setOption(QFileDialog::DontUseNativeDialog);
  dlgSaveTxt->setAcceptMode(QFileDialog::AcceptSave);
  dlgSaveTxt->setDefaultSuffix(QStringLiteral("txt"));
  dlgSaveTxt->setNameFilter(QStringLiteral("Arquivo (*.txt)"));

  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(btnExportar, &QPushButton::clicked, this, [this] { btnExportarClick(); });
}

void Tform_exibe_erro::BitBtn2Click() { close(); }

void Tform_exibe_erro::btnExportarClick() {}

}  // namespace vorzo::janelas
