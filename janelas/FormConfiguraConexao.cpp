#include "janelas/FormConfiguraConexao.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QThread>
#include <QToolButton>
#include <QTreeView>

#include <exception>
#include <fstream>
#include <iterator>
#include <regex>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDB.hpp"
#include "janelas/ForaDaJanela.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Erro.hpp"
#include "platform/Processos.hpp"

namespace vorzo::janelas {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecao = "BANCO DE DADOS";
constexpr const char* kOrigem = "getConexao2";
// As the window has always listed them, spacing included.
constexpr const char* kSqlBancos =
    "SELECT datname         FROM pg_database where datistemplate = false   and datname != 'postgres' order by 1";
constexpr const char* kNomeInvalido = "Nome de banco inválido: use letras minúsculas, números e _.";

QString Q(const std::string& texto) { return QString::fromStdString(texto); }
std::string S(const QString& texto) { return texto.toStdString(); }

void EncerrarProcesso() {
  DescarregarLog();
  plataforma::EncerradorProcessosSinal().EncerrarProprio(0);
}

// A label sized to its caption, as the window's labels are.
QLabel* Rotulo(QWidget* pai, const char* nome, const char* texto, int x, int y) {
  auto* l = new QLabel(QString::fromUtf8(texto), pai);
  l->setObjectName(nome);
  l->move(x, y);
  l->adjustSize();
  return l;
}

// The settings file being edited. A path the reader cannot take (a folder, say) reads as an
// empty file: the window still shows, and saving then reports why it cannot write there.
TIniArquivo LerIni(const fs::path& arquivo) {
  try {
    return TIniArquivo::Abrir(arquivo);
  } catch (const std::exception& e) {
    GravarLog("Tform_configura_conexao - " + arquivo.string() + ": " + e.what());
    return TIniArquivo::DeTexto("");
  }
}

}  // namespace

bool NomeBancoValido(const std::string& nome) {
  static const std::regex regra("[a-z_][a-z0-9_]{0,59}");
  return std::regex_match(nome, regra);
}

Tform_configura_conexao::Tform_configura_conexao(QWidget* owner, bool configurador, fs::path arquivoIni,
                                                 Encerrar encerrar, std::chrono::milliseconds limiteCriaBanco)
    : QDialog(owner),
      bConfigurador(configurador),
      ini(std::move(arquivoIni)),
      encerrar_(encerrar ? std::move(encerrar) : Encerrar(EncerrarProcesso)),
      limiteCriaBanco_(limiteCriaBanco) {
  setObjectName("form_configura_conexao");
  // No border icons: no close button and no system menu, except in configurator mode.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (bConfigurador) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  setWindowFlags(flags);
  setModal(true);
  setFixedSize(419, 128);

  // One page without visible tabs.
  pgcConexao = new QStackedWidget(this);
  pgcConexao->setObjectName("pgcConexao");
  pgcConexao->setGeometry(0, 0, 419, 128);
  tsConexao = new QWidget(pgcConexao);
  tsConexao->setObjectName("tsConexao");
  pgcConexao->addWidget(tsConexao);

  lbl8 = Rotulo(tsConexao, "lbl8", "Configurações Conexão Banco de Dados", 8, 6);
  QFont negrito = lbl8->font();
  negrito.setBold(true);
  lbl8->setFont(negrito);
  lbl8->adjustSize();

  lblIp = Rotulo(tsConexao, "lblIp", "Ip", 8, 28);
  edtIp = new QLineEdit(tsConexao);
  edtIp->setObjectName("edtIp");
  edtIp->setGeometry(8, 43, 176, 22);
  lblPorta = Rotulo(tsConexao, "lblPorta", "Porta", 192, 28);
  edtPorta = new QLineEdit(tsConexao);
  edtPorta->setObjectName("edtPorta");
  edtPorta->setGeometry(192, 43, 56, 22);
  btnConectar = new QPushButton(QString::fromUtf8("Conectar"), tsConexao);
  btnConectar->setObjectName("btnConectar");
  btnConectar->setGeometry(256, 42, 80, 24);
  btnConectar->setAutoDefault(false);

  lblNomeBanco = Rotulo(tsConexao, "lblNomeBanco", "Nome Banco", 8, 72);
  cdsBancos = new QStandardItemModel(0, 1, this);
  cdsBancos->setObjectName("cdsBancos");
  cdsBancos->setHorizontalHeaderLabels({QString::fromUtf8("Nome Banco")});
  cbbNomeBanco = new QComboBox(tsConexao);
  cbbNomeBanco->setObjectName("cbbNomeBanco");
  // A lookup list with one titled column.
  auto* lista = new QTreeView(cbbNomeBanco);
  lista->setRootIsDecorated(false);
  lista->setHeaderHidden(false);
  cbbNomeBanco->setModel(cdsBancos);
  cbbNomeBanco->setView(lista);
  cbbNomeBanco->setGeometry(8, 87, 240, 22);
  btnNovoBanco = new QToolButton(tsConexao);
  btnNovoBanco->setObjectName("btnNovoBanco");
  btnNovoBanco->setText(QString::fromUtf8("Novo banco"));
  btnNovoBanco->setGeometry(256, 86, 80, 24);
  btnGravar = new QPushButton(QString::fromUtf8("Salvar"), tsConexao);
  btnGravar->setObjectName("btnGravar");
  btnGravar->setGeometry(342, 86, 69, 24);
  btnGravar->setAutoDefault(false);

  for (QWidget* w : std::initializer_list<QWidget*>{lblNomeBanco, cbbNomeBanco, btnNovoBanco, btnGravar}) w->hide();

  connect(btnConectar, &QPushButton::clicked, this, [this] { btnConectarClick(); });
  connect(btnGravar, &QPushButton::clicked, this, [this] { btnGravarClick(); });
  connect(btnNovoBanco, &QToolButton::clicked, this, [this] { btnNovoBancoClick(); });
  connect(cbbNomeBanco, &QComboBox::currentIndexChanged, this, [this] { AtualizarSalvar(); });
}

Tform_configura_conexao::~Tform_configura_conexao() = default;

void Tform_configura_conexao::showEvent(QShowEvent* evento) {
  QDialog::showEvent(evento);
  if (!evento->spontaneous()) FormShow();
}

void Tform_configura_conexao::FormShow() {
  const TIniArquivo arquivo = LerIni(ini);
  edtIp->setText(Q(arquivo.Ler(kSecao, "IP", "localhost")));
  edtPorta->setText(Q(arquivo.Ler(kSecao, "PORTA", "5432")));
}

void Tform_configura_conexao::reject() {
  if (bConfigurador) QDialog::reject();
}

void Tform_configura_conexao::closeEvent(QCloseEvent* evento) {
  if (bConfigurador || fechando_) {
    QDialog::closeEvent(evento);
  } else {
    evento->ignore();
  }
}

std::unique_ptr<TConexao> Tform_configura_conexao::Conectar(const std::string& base, bool& conectado) {
  TParametrosConexao parametros = ParametrosBanco(LerIni(ini));
  parametros.servidor = S(edtIp->text());
  parametros.porta = S(edtPorta->text());
  parametros.base = base;
  conectado = false;
  tsConexao->setEnabled(false);
  bool ok = false;
  std::unique_ptr<TConexao> conexao;
  try {
    conexao = ForaDaJanela([&] { return UtilsDB::getConexao(ok, parametros, kOrigem); });
  } catch (const std::exception& e) {
    GravarLog(std::string("Tform_configura_conexao - ") + e.what());
  }
  tsConexao->setEnabled(true);
  conectado = ok && conexao;
  return conexao;
}

void Tform_configura_conexao::btnConectarClick() {
  bool conectado = false;
  std::unique_ptr<TConexao> conexao = Conectar("", conectado);
  if (conectado) {
    try {
      const TResultado r = conexao->Executar(kSqlBancos);
      cdsBancos->removeRows(0, cdsBancos->rowCount());
      for (int i = 0; i < r.Linhas(); ++i) {
        // The list's one field holds 60 characters.
        cdsBancos->appendRow(new QStandardItem(Q(std::string(r.Texto(i, 0))).left(60)));
      }
      const QString nomeBase = Q(LerIni(ini).Ler(kSecao, "NOME_BASE", ""));
      cbbNomeBanco->setCurrentIndex(cbbNomeBanco->findText(nomeBase, Qt::MatchExactly));
    } catch (const std::exception& e) {
      TMensagens::MensagemErro(e.what());
      conectado = false;
    }
  }
  MostrarConectado(conectado);
}

void Tform_configura_conexao::MostrarConectado(bool conectado) {
  lblNomeBanco->setVisible(conectado);
  cbbNomeBanco->setVisible(conectado);
  btnGravar->setVisible(conectado);
  btnNovoBanco->setVisible(conectado);
  edtIp->setEnabled(!conectado);
  edtPorta->setEnabled(!conectado);
  btnConectar->setEnabled(!conectado);
  AtualizarSalvar();
}

// An empty NOME_BASE would send every later connection to the database named after the user.
void Tform_configura_conexao::AtualizarSalvar() { btnGravar->setEnabled(cbbNomeBanco->currentIndex() >= 0); }

bool Tform_configura_conexao::BancoNaLista(const std::string& nome) const {
  for (int i = 0; i < cdsBancos->rowCount(); ++i) {
    if (S(cdsBancos->item(i, 0)->text()) == nome) return true;
  }
  return false;
}

bool Tform_configura_conexao::GravarArquivoIni(const std::string& base) {
  try {
    std::error_code ec;
    // A new file is made by the writer: readable only by its owner from its first byte, and that
    // owner is the folder's (the service's user, who must read it), not whoever runs this window.
    if (!fs::exists(ini, ec)) fs::create_directories(plataforma::MapearCaminho("C:\\MIRTELO\\CONF\\"), ec);
    // In one pass: a file with the new server's IP and the old one's database is no setting at all.
    const std::vector<ChaveIni> chaves = {{kSecao, "IP", S(edtIp->text())},
                                          {kSecao, "PORTA", S(edtPorta->text())},
                                          {kSecao, "NOME_BASE", base}};
    try {
      GravarChavesIni(ini, chaves);
    } catch (const std::exception& e) {
      throw Erro("Não foi possível gravar o arquivo " + ini.string() + ": " + e.what());
    }
    // The names only: a value may one day be a secret.
    std::string nomes;
    for (const ChaveIni& chave : chaves) nomes += std::string(nomes.empty() ? "" : ", ") + chave.chave;
    GravarLog("Tform_configura_conexao - " + ini.string() + " gravado, secao [" + kSecao + "]: " + nomes);
    return true;
  } catch (const std::exception& e) {
    GravarLog(std::string("Tform_configura_conexao - ") + e.what());
    TMensagens::MensagemErro(e.what());
    return false;
  }
}

bool Tform_configura_conexao::GravarTolvani(const std::string& base) {
  const fs::path arquivo = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Tolvani.ini");
  try {
    std::error_code ec;
    fs::create_directories(arquivo.parent_path(), ec);
    std::string antes;
    {
      std::ifstream in(arquivo, std::ios::binary);
      antes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream out(arquivo, std::ios::binary | std::ios::app);
    // The line starts a line of its own even when the file's last one has no line end.
    if (!antes.empty() && antes.back() != '\n') out << "\r\n";
    out << "POSTGRES:" << S(edtIp->text()) << ":" << S(edtPorta->text()) << ":" << base << "\r\n";
    out.close();
    if (!out) throw Erro("Não foi possível gravar o arquivo " + arquivo.string() + ".");
    return true;
  } catch (const std::exception& e) {
    GravarLog(std::string("Tform_configura_conexao - ") + e.what());
    TMensagens::MensagemErro(e.what());
    return false;
  }
}

void Tform_configura_conexao::btnGravarClick() {
  if (cbbNomeBanco->currentIndex() < 0) return;
  const std::string base = S(cbbNomeBanco->currentText());
  bool conectado = false;
  std::unique_ptr<TConexao> conexao = Conectar(base, conectado);
  if (!conectado) return;  // the attempt loop logged why
  conexao.reset();

  if (bConfigurador ? !GravarTolvani(base) : !GravarArquivoIni(base)) return;

  fechando_ = true;
  accept();
  if (!bConfigurador) {
    TMensagens::MensagemAviso("O configurador será fechado.\nFavor abrir novamente.");
    encerrar_();
  }
}

void Tform_configura_conexao::btnNovoBancoClick() {
  for (;;) {
    const std::string nome = TMensagens::MensagemDigitar(TituloDaAplicacao(), "Digite o nome do banco :", "");
    if (nome.empty()) return;
    if (!NomeBancoValido(nome)) {
      TMensagens::MensagemAviso(kNomeInvalido);
      continue;
    }
    if (BancoNaLista(nome)) {
      TMensagens::MensagemAviso("O banco " + nome + " já existe, favor inserir outro.");
      continue;
    }

    bool conectado = false;
    std::unique_ptr<TConexao> conexao = Conectar("", conectado);
    if (!conectado) return;
    try {
      conexao->Executar("CREATE DATABASE " + conexao->Identificador(nome));
    } catch (const std::exception& e) {
      GravarLog("Tform_configura_conexao - CREATE DATABASE " + nome + ": " + e.what());
      TMensagens::MensagemErro(e.what());
      return;
    }
    conexao.reset();

    const std::string senha = ParametrosBanco(LerIni(ini)).senha;
    tsConexao->setEnabled(false);
    const ResultadoCriaBanco r = ExecutarCriaBanco(senha, S(edtPorta->text()), nome, limiteCriaBanco_, [] {
      QCoreApplication::processEvents();
    });
    tsConexao->setEnabled(true);
    if (r.criado) {
      btnConectarClick();
      TMensagens::MensagemAviso("Banco de Dados criado com sucesso!");
    } else {
      TMensagens::MensagemErro("Ocorreu algo inesperado. Favor verificar os arquivos para configuração.");
    }
    return;
  }
}

void RegistrarJanelaConexaoBanco() {
  DefinirJanelaConexaoBanco([](const fs::path& arquivo) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) {
      GravarLog("Tform_configura_conexao - a janela de conexão só abre na thread das janelas");
      return;
    }
    Tform_configura_conexao janela(QApplication::activeWindow(), false, arquivo);
    janela.exec();
  });
}

}  // namespace vorzo::janelas
