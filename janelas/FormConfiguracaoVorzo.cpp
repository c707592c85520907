#include "janelas/FormConfiguracaoVorzo.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/ConfiguracaoProtegida.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDB.hpp"
#include "janelas/AplicacaoJanelas.hpp"
#include "janelas/CanalMensagensQt.hpp"
#include "janelas/FormConfiguraConexao.hpp"
#include "janelas/FormExibeErro.hpp"
#include "janelas/ForaDaJanela.hpp"
#include "janelas/ServidorEmProcesso.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Servicos.hpp"
#include "platform/Versao.hpp"
#include "sales/recibos/DmAcbr.hpp"
#include "server/Servico.hpp"
#include "server/SistemaGerenciamento.hpp"

namespace vorzo::janelas {
namespace fs = std::filesystem;

namespace {

constexpr const char* kExecutavelServidor = "ZelvanoVorzo";
constexpr const char* kOrigem = "getConexao1";

QString U(const char* texto) { return QString::fromUtf8(texto); }

QPushButton* Botao(QWidget* pai, const char* nome, const char* texto, int x, int y, int largura) {
  auto* b = new QPushButton(U(texto), pai);
  b->setObjectName(nome);
  b->setGeometry(x, y, largura, 25);
  b->setAutoDefault(false);
  return b;
}

QLabel* Rotulo(QWidget* pai, const char* nome, const QString& texto, int x, int y) {
  auto* l = new QLabel(texto, pai);
  l->setObjectName(nome);
  l->move(x, y);
  l->adjustSize();
  return l;
}

// A unit whose runs fail while systemd starts it again, with the count of its restarts.
QString TextoReiniciando(int reinicios) {
  return U("Falha ao iniciar serviço - reiniciando (") + QString::number(reinicios) +
         (reinicios == 1 ? U(" reinício)") : U(" reinícios)"));
}

// A manager that cannot set anything: what the recovery step meets when the service is not there.
class SemServico : public plataforma::IGerenciadorServicos {
 public:
  bool DefinirAcoesFalha(const std::string&, std::chrono::milliseconds, int, std::chrono::seconds) override {
    return false;
  }
};

}  // namespace

fs::path PastaInstalacao() {
  return plataforma::MapearCaminho(std::string("C:\\Mirtelo\\Services\\") + kExecutavelServidor + "\\");
}

fs::path ExecutavelInstalacao() { return PastaInstalacao() / kExecutavelServidor; }

Tform_configuracao_Vorzo::Tform_configuracao_Vorzo(TDependenciasConfigurador dependencias, QWidget* owner)
    : QMainWindow(owner),
      dep_(std::move(dependencias)),
      visor_(dep_.arquivoLog.empty() ? CaminhoArquivoLog() : dep_.arquivoLog) {
  if (!dep_.servicos) dep_.servicos = std::make_shared<plataforma::ControleServicosSystemctl>();
  if (!dep_.executar) {
    dep_.executar = [](const std::vector<std::string>& a, std::chrono::milliseconds l,
                       const plataforma::OpcoesPrograma& o) { return plataforma::ExecutarPrograma(a, l, o); };
  }
  if (!dep_.navegador) dep_.navegador = AbrirNoNavegador;
  if (!dep_.encerrar) {
    dep_.encerrar = [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); };
  }

  setObjectName("form_configuracao_Vorzo");
  setWindowTitle(U("Configurador Integração Vorzo"));
  setFixedSize(719, 339);

  stsMessage = new QStatusBar(this);
  stsMessage->setObjectName("stsMessage");
  stsMessage->setSizeGripEnabled(false);
  setStatusBar(stsMessage);

  // One page without visible tabs.
  pgcServico = new QStackedWidget(this);
  pgcServico->setObjectName("pgcServico");
  setCentralWidget(pgcServico);
  tsServico = new QWidget(pgcServico);
  tsServico->setObjectName("tsServico");
  pgcServico->addWidget(tsServico);

  lbl8 = Rotulo(tsServico, "lbl8", U("Configurações Serviço"), 8, 6);
  QFont negrito = lbl8->font();
  negrito.setBold(true);
  lbl8->setFont(negrito);
  lbl8->adjustSize();
  lblVersao = Rotulo(tsServico, "lblVersao", QString(), 600, 6);
  lblVersao->setFixedWidth(111);
  lblVersao->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  btnInstalar = Botao(tsServico, "btnInstalar", "Instalar Serviço", 8, 28, 130);
  btnDesinstalar = Botao(tsServico, "btnDesinstalar", "Desinstalar Serviço", 144, 28, 130);
  btnStart = Botao(tsServico, "btnStart", "Iniciar Serviço", 280, 28, 130);
  btnStop = Botao(tsServico, "btnStop", "Parar Serviço", 416, 28, 130);
  btnConexao = Botao(tsServico, "btnConexao", "Configura Conexão", 552, 28, 159);
  for (QPushButton* b : {btnInstalar, btnDesinstalar, btnStart, btnStop, btnConexao}) b->setEnabled(false);

  cxCbxAtualizarLog = new QCheckBox(U("Atualizar Log"), tsServico);
  cxCbxAtualizarLog->setObjectName("cxCbxAtualizarLog");
  cxCbxAtualizarLog->move(8, 60);
  cxCbxAtualizarLog->adjustSize();

  mmoLog = new QPlainTextEdit(tsServico);
  mmoLog->setObjectName("mmoLog");
  mmoLog->setReadOnly(true);
  mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoLog->setGeometry(8, 82, 703, 196);

  Label1 = Rotulo(tsServico, "Label1", U("Port"), 8, 289);
  ButtonStart = Botao(tsServico, "ButtonStart", "Start", 40, 284, 75);
  ButtonStop = Botao(tsServico, "ButtonStop", "Stop", 121, 284, 75);
  ButtonOpenBrowser = Botao(tsServico, "ButtonOpenBrowser", "Open Browser", 202, 284, 100);

  tmrLog = new QTimer(this);
  tmrLog->setObjectName("tmrLog");
  tmrLog->setInterval(1000);
  tmrConsulta_ = new QTimer(this);
  tmrConsulta_->setInterval(static_cast<int>(dep_.intervaloConsulta.count()));

  // The list's actions: only F3 does something; Esc in particular does not close the window.
  auto acao = [this](const char* nome, const char* texto, const QKeySequence& tecla) {
    auto* a = new QAction(U(texto), this);
    a->setObjectName(nome);
    a->setShortcut(tecla);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    return a;
  };
  actIncluir = acao("actIncluir", "F1 - Incluir", QKeySequence(Qt::Key_F1));
  actAlterar = acao("actAlterar", "F2 - Alterar", QKeySequence(Qt::Key_F2));
  actSair = acao("actSair", "Esc - Sair", QKeySequence(Qt::Key_Escape));
  actSalvar = acao("actSalvar", "F10 - Salvar", QKeySequence(Qt::Key_F10));
  actConfigurarServico = acao("actConfigurarServico", "F3 - Configurar Serviço", QKeySequence(Qt::Key_F3));

  connect(btnInstalar, &QPushButton::clicked, this, [this] { btnInstalarClick(); });
  connect(btnDesinstalar, &QPushButton::clicked, this, [this] { btnDesinstalarClick(); });
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnConexao, &QPushButton::clicked, this, [this] { btnConexaoClick(); });
  connect(ButtonStart, &QPushButton::clicked, this, [this] { ButtonStartClick(); });
  connect(ButtonStop, &QPushButton::clicked, this, [this] { ButtonStopClick(); });
  connect(ButtonOpenBrowser, &QPushButton::clicked, this, [this] { ButtonOpenBrowserClick(); });
  connect(cxCbxAtualizarLog, &QCheckBox::toggled, this, [this] { cxCbxAtualizarLogPropertiesEditValueChanged(); });
  connect(tmrLog, &QTimer::timeout, this, [this] { tmrLogTimer(); });
  connect(tmrConsulta_, &QTimer::timeout, this, [this] { ConsultarTransicao(); });
  connect(actConfigurarServico, &QAction::triggered, this, [this] { actConfigurarServicoExecute(); });

  AtualizarBotoesServidor();
}

Tform_configuracao_Vorzo::~Tform_configuracao_Vorzo() {
  tmrLog->stop();
  tmrConsulta_->stop();
}

TServidorWeb* Tform_configuracao_Vorzo::Servidor() const { return FServer.Servidor(); }

void Tform_configuracao_Vorzo::showEvent(QShowEvent* evento) {
  QMainWindow::showEvent(evento);
  // Once the window is on the screen: the show event comes before it is, and what FormShow waits
  // for should be waited for in a window that is drawn.
  if (!evento->spontaneous()) QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void Tform_configuracao_Vorzo::Status(const QString& texto) { stsMessage->showMessage(texto); }

void Tform_configuracao_Vorzo::FormShow() {
  lblVersao->setText(QString::fromUtf8(versao::FileVersion));
  // The attempts may take half a minute while the database does not answer, and the schema step
  // a while more: both run off the window's thread, the window drawn and saying what it waits
  // for, its page closed to clicks meanwhile. The steps keep their order.
  tsServico->setEnabled(false);
  Status(U("Conectando ao banco de dados..."));
  try {
    FConexao = UtilsDB::getConexao(true, kOrigem, [](const auto& tentativas) { return ForaDaJanela(tentativas); });
  } catch (const std::exception& e) {
    GravarLog(std::string("Tform_configuracao_Vorzo - ") + e.what());
    FConexao.reset();
  }
  std::string aviso;
  if (FConexao) {
    Status(U("Atualizando o banco de dados..."));
    aviso = ForaDaJanela([this] { return UtilsDB::AcertaBanco(*FConexao); });
  }
  // The database's zone left unwritten stays on the status bar: whoever opened the window can mend it.
  if (aviso.empty()) {
    stsMessage->clearMessage();
  } else {
    Status(QString::fromStdString(aviso));
  }
  tsServico->setEnabled(true);
  cxCbxAtualizarLog->setChecked(true);
  // Already ticked (a second show): the timer follows the box all the same.
  cxCbxAtualizarLogPropertiesEditValueChanged();
  VerificarServico();
  AtualizarBotoes();
  aberta_ = true;
}

void Tform_configuracao_Vorzo::VerificarServico() {
  // The systemctl, the unit's folder and its user would come from a file someone else could write.
  if (!dep_.recusaConfiguracao.empty()) {
    GravarLogErro("Tform_configuracao_Vorzo - " + dep_.recusaConfiguracao);
    Status(U("Não é só de root; corrija: ") + QString::fromStdString(dep_.correcaoConfiguracao));
    return;
  }
  if (!dep_.servicos->AcessoTotal()) {
    GravarLog("Tform_configuracao_Vorzo - sem acesso ao gerenciador de serviços");
    TMensagens::MensagemFalha("Não foi possível abrir o gerenciador de serviços.\r\nFavor executar como Administrador");
    dep_.encerrar();
    return;
  }
  if (dep_.servicos->Instalado(kNomeServico)) {
    SetServicoInstalado(true);
    using E = plataforma::EstadoServico;
    const plataforma::SituacaoInicio situacao = dep_.servicos->Situacao(kNomeServico);
    if (situacao.estado == E::Desconhecido) return;
    // On its way up again after a failed run: systemd restarts it until it is stopped.
    if (situacao.estado == E::Iniciando && situacao.falhou) {
      if (transicao_ == Transicao::Nenhuma || transicao_ == Transicao::Reiniciando) {
        SetServicoReiniciando(situacao);
        Status(TextoReiniciando(situacao.reinicios));
      }
      return;
    }
    if (transicao_ == Transicao::Reiniciando) EncerrarConsulta();
    SetServicoStartado(situacao.estado == E::Ativo);
  } else {
    SetServicoInstalado(false);
  }
}

void Tform_configuracao_Vorzo::AtualizarBotoes() {
  const bool controla = dep_.recusaConfiguracao.empty();
  const bool ativo = FservicoStartado || FservicoReiniciando;
  const bool instalado = FservicoInstalado && controla;
  // A refused settings file leaves every service button off: nothing is asked of systemd.
  const bool rodando = ativo || !controla;
  btnInstalar->setEnabled(!instalado && !rodando);
  btnDesinstalar->setEnabled(instalado && !rodando);
  btnStart->setEnabled(instalado && !rodando);
  btnStop->setEnabled(instalado && rodando);
  btnConexao->setEnabled(!ativo);
}

void Tform_configuracao_Vorzo::SetServicoInstalado(bool instalado) {
  FservicoInstalado = instalado;
  // A service that is not there is not running either.
  if (!instalado) FservicoStartado = FservicoReiniciando = false;
  AtualizarBotoes();
}

void Tform_configuracao_Vorzo::SetServicoStartado(bool startado) {
  FservicoStartado = startado;
  FservicoReiniciando = false;
  AtualizarBotoes();
  Status(startado ? U("Serviço em Execução") : U("Serviço Parado"));
}

void Tform_configuracao_Vorzo::SetServicoReiniciando(const plataforma::SituacaoInicio& situacao) {
  FservicoStartado = false;
  FservicoReiniciando = true;
  AtualizarBotoes();
  if (transicao_ != Transicao::Reiniciando) {
    transicao_ = Transicao::Reiniciando;
    estadoVisto_ = situacao.estado;
    reiniciosVistos_ = situacao.reinicios;
    vistoDesde_ = std::chrono::steady_clock::now();
    tmrConsulta_->start();
  }
}

bool Tform_configuracao_Vorzo::ExecutarInstalacao(const char* chave) {
  const fs::path exe = ExecutavelInstalacao();
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) {
    TMensagens::MensagemAviso("Executavel não esta no caminho/nome padrão.\r\n" + PastaInstalacao().string());
    return false;
  }
  plataforma::OpcoesPrograma opcoes;
  // The same station root and settings as this process, whatever the environment said.
  opcoes.ambiente = {"MIRTELO_ROOT=" + plataforma::RaizMirtelo().string()};
  opcoes.aoEsperar = [] { QCoreApplication::processEvents(); };
  // Past the bound, what it started (systemctl) ends with it.
  opcoes.grupoProprio = true;
  const std::string prefixo = std::string("Tform_configuracao_Vorzo - ") + exe.filename().string() + " " + chave;
  // Empty while the child did its part; else how it ended, for the box.
  std::string falha;
  setEnabled(false);
  try {
    const plataforma::ResultadoPrograma r = dep_.executar({exe.string(), chave}, dep_.limiteInstalacao, opcoes);
    GravarLogLinhas(prefixo + " - saida: ", r.saida);
    GravarLogLinhas(prefixo + " - erros: ", r.erros);
    const std::string fim = r.sinal ? "encerrado pelo sinal " + std::to_string(r.sinal)
                                    : "terminou com o código " + std::to_string(r.codigo);
    GravarLog(prefixo + " - " + fim);
    if (r.sinal || r.codigo != 0) falha = fim;
  } catch (const std::exception& e) {
    GravarLog(prefixo + " - falhou: " + e.what());
    falha = std::string("falhou: ") + e.what();
  }
  setEnabled(true);
  // Told first: whatever follows (the unit's state, the recovery settings) comes of a failed run.
  if (!falha.empty()) {
    const bool instalar = std::string_view(chave) == "/INSTALL";
    TMensagens::MensagemFalha(std::string(instalar ? "O serviço não foi instalado: " : "O serviço não foi removido: ") +
                              chave + " " + falha + ".\r\nO motivo está no log (" + CaminhoArquivoLog().string() + ").");
  }
  return true;
}

void Tform_configuracao_Vorzo::btnInstalarClick() {
  if (!ExecutarInstalacao("/INSTALL")) return;
  VerificarServico();
  if (FservicoInstalado) {
    plataforma::GerenciadorServicosSystemd gerenciador(LerConfiguracaoServico(LerConfiguracaoProtegida().ini).pastaUnidades);
    ConfigurarRecuperacaoServico(kNomeServico, &gerenciador);
  } else {
    SemServico semServico;
    ConfigurarRecuperacaoServico(kNomeServico, &semServico);
  }
}

void Tform_configuracao_Vorzo::btnDesinstalarClick() {
  if (!ExecutarInstalacao("/UNINSTALL")) return;
  VerificarServico();
}

void Tform_configuracao_Vorzo::btnStartClick() {
  EncerrarConsulta();
  if (!dep_.servicos->Iniciar(kNomeServico)) {
    Status(U("Falha ao iniciar serviço"));
    return;
  }
  Status(U("Iniciando serviço "));
  transicao_ = Transicao::Iniciando;
  inicioTransicao_ = std::chrono::steady_clock::now();
  reiniciosVistos_ = -1;
  tmrConsulta_->start();
}

void Tform_configuracao_Vorzo::btnStopClick() {
  EncerrarConsulta();
  if (!dep_.servicos->Parar(kNomeServico)) {
    Status(U("Falha ao parar serviço"));
    return;
  }
  Status(U("Parando serviço "));
  transicao_ = Transicao::Parando;
  tmrConsulta_->start();
}

void Tform_configuracao_Vorzo::EncerrarConsulta() {
  tmrConsulta_->stop();
  transicao_ = Transicao::Nenhuma;
}

bool Tform_configuracao_Vorzo::Firme(const plataforma::SituacaoInicio& situacao) {
  const auto agora = std::chrono::steady_clock::now();
  if (situacao.estado != estadoVisto_ || situacao.reinicios != reiniciosVistos_) {
    estadoVisto_ = situacao.estado;
    reiniciosVistos_ = situacao.reinicios;
    vistoDesde_ = agora;
  }
  return agora - vistoDesde_ >= dep_.estabilidade;
}

// One look per tick of the poll: a dot while the service is still on its way, the outcome after.
void Tform_configuracao_Vorzo::ConsultarTransicao() {
  using E = plataforma::EstadoServico;
  if (transicao_ == Transicao::Iniciando) {
    ConsultarInicio(dep_.servicos->Situacao(kNomeServico));
    return;
  }
  if (transicao_ == Transicao::Reiniciando) {
    ConsultarReinicio(dep_.servicos->Situacao(kNomeServico));
    return;
  }
  const E estado = dep_.servicos->Estado(kNomeServico);
  if (estado == E::Parando) {
    Status(stsMessage->currentMessage() + ".");
    return;
  }
  EncerrarConsulta();
  if (estado == E::Inativo || estado == E::Falhou) {
    SetServicoStartado(false);
    Status(U("Serviço Parado Ok"));
  } else {
    Status(U("Erro ao parar serviço"));
  }
}

// The unit restarts a start that fails, for ever, and is up for a moment in each run, so a start
// is done only once the unit has stayed up for a while; one restart, seen in the count systemd
// keeps, is a failure whenever the look falls. Its own start timeout ends the wait too.
void Tform_configuracao_Vorzo::ConsultarInicio(const plataforma::SituacaoInicio& situacao) {
  using E = plataforma::EstadoServico;
  const bool firme = Firme(situacao);
  if (situacao.falhou || situacao.estado == E::Falhou) {
    EncerrarConsulta();
    Status(U("Falha ao iniciar serviço"));
    // Still systemd's to start again, until a look shows it stays down.
    if (situacao.estado != E::Inativo) SetServicoReiniciando(situacao);
    return;
  }
  const auto limite = situacao.limite > std::chrono::milliseconds(0) ? situacao.limite : kLimiteInicioPadrao;
  const bool aCaminho = situacao.estado == E::Iniciando || (situacao.estado == E::Ativo && !firme);
  if (aCaminho && std::chrono::steady_clock::now() - inicioTransicao_ < limite) {
    Status(stsMessage->currentMessage() + ".");
    return;
  }
  EncerrarConsulta();
  if (situacao.estado == E::Ativo) {
    SetServicoStartado(true);
    Status(U("Serviço em execução"));
  } else {
    Status(U("Falha ao iniciar serviço"));
  }
}

// After a failed start: while systemd starts it again the window says so and offers the stop; a
// unit that stays failed was given up, one that stays up has recovered, one that is inactive was
// stopped.
void Tform_configuracao_Vorzo::ConsultarReinicio(const plataforma::SituacaoInicio& situacao) {
  using E = plataforma::EstadoServico;
  if (situacao.estado == E::Desconhecido) return;
  const bool mudou = situacao.reinicios != reiniciosVistos_;
  const bool firme = Firme(situacao);
  if (situacao.estado == E::Inativo) {
    EncerrarConsulta();
    SetServicoStartado(false);
  } else if (situacao.estado == E::Falhou && firme) {
    EncerrarConsulta();
    FservicoReiniciando = false;
    AtualizarBotoes();
    Status(U("Falha ao iniciar serviço"));
  } else if (situacao.estado == E::Ativo && firme) {
    EncerrarConsulta();
    SetServicoStartado(true);
  } else if (mudou) {
    Status(TextoReiniciando(situacao.reinicios));
  }
}

void Tform_configuracao_Vorzo::btnConexaoClick() {
  // The service's own settings: saved there, and then the program ends to start again on them.
  Tform_configura_conexao janela(this, false, plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\PDVService.ini"),
                                 [this] { dep_.encerrar(); });
  janela.exec();
}

void Tform_configuracao_Vorzo::actConfigurarServicoExecute() {
  VerificarServico();
  pgcServico->setCurrentWidget(tsServico);
}

void Tform_configuracao_Vorzo::IniciarServidorHttp() {
  if (FServer.Ativo()) return;
  if (const std::optional<std::string> falha = FServer.Iniciar(dep_.portaServidor)) {
    Status(QString::fromStdString(*falha));
  }
  AtualizarBotoesServidor();
}

void Tform_configuracao_Vorzo::AtualizarBotoesServidor() {
  const bool ativo = FServer.Ativo();
  ButtonStart->setEnabled(!ativo);
  ButtonStop->setEnabled(ativo);
}

void Tform_configuracao_Vorzo::ButtonStartClick() { IniciarServidorHttp(); }

void Tform_configuracao_Vorzo::ButtonStopClick() {
  FServer.Parar();
  AtualizarBotoesServidor();
}

void Tform_configuracao_Vorzo::ButtonOpenBrowserClick() {
  IniciarServidorHttp();
  const std::string url = "http://localhost:" + std::to_string(dep_.portaServidor);
  if (!dep_.navegador(url)) GravarLog("Tform_configuracao_Vorzo - o navegador não abriu " + url);
}

void Tform_configuracao_Vorzo::cxCbxAtualizarLogPropertiesEditValueChanged() {
  if (cxCbxAtualizarLog->isChecked()) {
    if (!tmrLog->isActive()) tmrLog->start();
  } else {
    tmrLog->stop();
  }
}

namespace {

// The memo keeps only the log's end, as much as the view reads at once: the lines appended look
// after look would otherwise make it as large as the file. It loses whole lines from its top (a
// single line longer than that loses its beginning).
void ManterSoOFim(QPlainTextEdit* memo) {
  QTextDocument* documento = memo->document();
  // The count includes the last paragraph's separator.
  int excesso = documento->characterCount() - 1 - static_cast<int>(TVisorLog::kCauda);
  if (excesso <= 0) return;
  if (documento->characterAt(excesso).isLowSurrogate()) ++excesso;
  QTextCursor corte(documento);
  corte.setPosition(excesso, QTextCursor::KeepAnchor);
  if (!corte.atBlockStart() && corte.block().next().isValid())
    corte.setPosition(corte.block().next().position(), QTextCursor::KeepAnchor);
  corte.removeSelectedText();
}

}  // namespace

void Tform_configuracao_Vorzo::tmrLogTimer() {
  if (pgcServico->currentWidget() != tsServico || !tsServico->isVisible() || !cxCbxAtualizarLog->isChecked()) return;
  try {
    TVisorLog::Mudanca m = visor_.Ler();
    if (!m.recusa.empty()) {
      // Nothing of what lies there is shown: only why the log is not.
      const QString aviso = U("O log não pode ser mostrado: ") + QString::fromStdString(m.recusa);
      if (mmoLog->toPlainText() != aviso) mmoLog->setPlainText(aviso);
      return;
    }
    // The log's CR LF line ends shown as the memo's own line breaks, the same in either path.
    QString texto = QString::fromUtf8(m.texto.data(), static_cast<qsizetype>(m.texto.size()));
    texto.remove(QChar('\r'));
    if (m.recarregar) {
      mmoLog->setPlainText(texto);
    } else if (!texto.isEmpty()) {
      QTextCursor fim(mmoLog->document());
      fim.movePosition(QTextCursor::End);
      fim.insertText(texto);
      ManterSoOFim(mmoLog);
    }
    QTextCursor cursor = mmoLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    mmoLog->setTextCursor(cursor);
    mmoLog->verticalScrollBar()->setValue(mmoLog->verticalScrollBar()->maximum());
  } catch (const std::exception&) {
    // The view waits for the next tick.
  }
}

namespace {

constexpr const char* kVariaveisDisplay[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

bool HaDisplay() {
  for (const char* nome : kVariaveisDisplay) {
    const char* v = std::getenv(nome);
    if (v && *v) return true;
  }
  return false;
}

// "DISPLAY=:77", the display variables that are set, for the message.
std::string VariaveisDisplay() {
  std::string r;
  for (const char* nome : kVariaveisDisplay) {
    const char* v = std::getenv(nome);
    if (!v || !*v) continue;
    if (!r.empty()) r += ", ";
    r += std::string(nome) + "=" + v;
  }
  return r;
}

// Qt ends the process (abort, exit code 134) when the platform it picks cannot open: a display
// variable that names no display, or a display this user may not use (sudo without its X
// authority). Which platform it picks is its own decision (the variables, the session, its
// fallbacks), so its own report is the one sure test: while the application object is made the
// configurator listens for it, and a platform that does not open ends the configurator with the
// reason on standard error and in the log, and code 1.
std::string g_avisosPlataforma;
QtMessageHandler g_manipuladorAnterior = nullptr;

void OuvirPlataforma(QtMsgType tipo, const QMessageLogContext& contexto, const QString& mensagem) {
  if (tipo != QtFatalMsg) {
    if (std::string_view(contexto.category ? contexto.category : "").rfind("qt.qpa", 0) == 0) {
      g_avisosPlataforma += (g_avisosPlataforma.empty() ? "" : "; ") + mensagem.toStdString();
    }
    if (g_manipuladorAnterior) g_manipuladorAnterior(tipo, contexto, mensagem);
    return;
  }
  std::string motivo = g_avisosPlataforma.empty() ? mensagem.toStdString() : g_avisosPlataforma;
  while (!motivo.empty() && (motivo.back() == '.' || motivo.back() == '\n')) motivo.pop_back();
  const std::string texto = "ZelvanoVorzo - CONFIG: o display não pôde ser aberto (" + VariaveisDisplay() +
                            "): " + motivo + ". O configurador precisa de uma sessão gráfica que este usuário possa usar.";
  GravarLog(texto);
  std::cerr << texto << std::endl;
  EncerrarLog();
  // Qt is half-way through making its application object: nothing else of the process runs.
  std::_Exit(1);
}

}  // namespace

int ExecutarConfigurador(int& argc, char** argv) {
  if (!HaDisplay()) {
    const std::string texto =
        "ZelvanoVorzo - CONFIG: nenhum display disponível (DISPLAY, WAYLAND_DISPLAY ou QT_QPA_PLATFORM): "
        "o configurador precisa de uma sessão gráfica.";
    GravarLog(texto);
    std::cerr << texto << std::endl;
    EncerrarLog();
    return 1;
  }
  // The application object keeps the process's C locale and is the one the graphic receipts of
  // the test server paint through.
  g_manipuladorAnterior = qInstallMessageHandler(OuvirPlataforma);
  QApplication& app = IniciarAplicacaoJanelas(argc, argv);
  qInstallMessageHandler(g_manipuladorAnterior);
  DefinirCanalMensagens(std::make_shared<CanalMensagensQt>());
  RegistrarJanelaConexaoBanco();
  // The same systemctl as /INSTALL and /UNINSTALL, from settings only root could have written.
  TConfiguracaoProtegida protegida = LerConfiguracaoProtegida();
  const TIniArquivo& ini = protegida.ini;
  if (const TConfiguracaoServico servico = LerConfiguracaoServico(ini); !servico.systemctl.empty()) {
    plataforma::DefinirCaminhoSystemctl(servico.systemctl);
  }
  TDependenciasConfigurador dependencias;
  dependencias.recusaConfiguracao = protegida.recusa;
  dependencias.correcaoConfiguracao = protegida.correcao;

  // A test client that hangs up mid-answer must not end the configurator.
  ::signal(SIGPIPE, SIG_IGN);
  {
    Tform_configuracao_Vorzo configurador(std::move(dependencias));
    fiscal::CriarDmAcbr(fiscal::LerConfiguracaoPinPad(ini));
    // Deleted when closed; nothing opens it yet.
    new Tform_exibe_erro();
    configurador.show();
    // Every window but the configurator is hidden: the loop ends when it closes. An end asked for
    // while it opened (no access to the service manager) may have closed it already.
    if (configurador.isVisible()) app.exec();
  }
  EncerrarLog();
  return 0;
}

}  // namespace vorzo::janelas
