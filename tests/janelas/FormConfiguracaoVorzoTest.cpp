#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CanalGravado.hpp"
#include "Captura.hpp"
#include "Modal.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/SistemaScript.hpp"
#include "framework/UtilsDB.hpp"
#include "janelas/CanalMensagensQt.hpp"
#include "janelas/FormConfiguraConexao.hpp"
#include "janelas/FormConfiguracaoVorzo.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Servicos.hpp"
#include "server/ServidorWeb.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/BancoTeste.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"
#include "support/SystemctlFalso.hpp"

namespace vorzo::teste {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using janelas::Tform_configuracao_Vorzo;

using teste::Contem;

constexpr const char* kToken = "token-do-configurador";
constexpr const char* kPing = "{\"RET\":0}";

// What the log view is given at each look: the whole file when it is new to it, else only the
// bytes appended, a character a writer is in the middle of held back.
TEST(VisorLog, SoOQueMudou) {
  PastaTemporaria pasta;
  const fs::path arquivo = pasta / "x.log";
  janelas::TVisorLog visor(arquivo);
  auto acrescentar = [&](const std::string& t) {
    std::ofstream out(arquivo, std::ios::binary | std::ios::app);
    out << t;
  };
  struct Passo {
    const char* nome;
    std::function<void()> mudar;
    bool recarregar;
    std::string texto;
  };
  const std::vector<Passo> passos = {
      {"no file yet", [] {}, false, ""},
      {"first look", [&] { GravarArquivo(arquivo, "um\r\n"); }, true, "um\r\n"},
      {"nothing new", [] {}, false, ""},
      {"appended", [&] { acrescentar("dois\r\n"); }, false, "dois\r\n"},
      {"half a character", [&] { acrescentar("\xC3"); }, false, ""},
      {"its other half", [&] { acrescentar("\xA7!"); }, false, "\xC3\xA7!"},
      {"truncated in place", [&] { GravarArquivo(arquivo, "t\r\n"); }, true, "t\r\n"},
      {"replaced by a file as long", [&] {
         fs::rename(arquivo, pasta / "x.0.log");
         GravarArquivo(arquivo, "r\r\n");
       }, true, "r\r\n"},
      {"gone", [&] { fs::remove(arquivo); }, false, ""},
  };
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.nome);
    p.mudar();
    const janelas::TVisorLog::Mudanca m = visor.Ler();
    EXPECT_EQ(m.recarregar, p.recarregar);
    EXPECT_EQ(m.texto, p.texto);
  }
}

// `n` lines of `largura` bytes each (their CR LF included), numbered from `primeira`.
std::string Linhas(int primeira, int n, std::size_t largura) {
  std::string r;
  for (int i = primeira; i < primeira + n; ++i) {
    std::string l = "linha " + std::to_string(i) + " ";
    l.resize(largura - 2, 'x');
    r += l + "\r\n";
  }
  return r;
}

// A file made as large as its owner likes without writing it: `tamanho` bytes that take no room,
// then `fim`.
void GravarEsparso(const fs::path& arquivo, std::uint64_t tamanho, const std::string& fim) {
  GravarArquivo(arquivo, "");
  ASSERT_EQ(::truncate(arquivo.c_str(), static_cast<off_t>(tamanho)), 0) << std::strerror(errno);
  std::ofstream out(arquivo, std::ios::binary | std::ios::app);
  out << fim;
}

// Runs `olhar`, which must not wait on the FIFO at `fifo`. Should it wait there past a bound far
// beyond any machine's load, the FIFO is opened for writing, which lets a reader held in its open
// go, and the test fails instead of hanging.
void SemEsperarNaFila(const fs::path& fifo, const std::function<void()>& olhar) {
  std::mutex m;
  std::condition_variable cv;
  bool pronto = false;
  bool liberou = false;
  std::thread guarda([&] {
    std::unique_lock trava(m);
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (!cv.wait_until(trava, limite, [&] { return pronto; })) {
      liberou = true;
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      cv.wait_for(trava, 100ms, [&] { return pronto; });
      if (pronto) break;
    }
  });
  olhar();
  {
    std::lock_guard trava(m);
    pronto = true;
  }
  cv.notify_all();
  guarda.join();
  EXPECT_FALSE(liberou) << "the look waited on the FIFO " << fifo;
}

// A file larger than the view keeps: only its end is read and answered, from a whole line (or,
// for one line longer than that, from a whole character), whatever the file's size.
TEST(VisorLog, SoOFimDoArquivo) {
  constexpr std::size_t kCauda = janelas::TVisorLog::kCauda;
  static_assert(kCauda % 64 == 0);
  std::string euros;
  for (std::size_t i = 0; i < kCauda + 100; ++i) euros += "\xE2\x82\xAC";
  std::string eurosNoFim;
  for (std::size_t i = 0; i < (kCauda - 2) / 3; ++i) eurosNoFim += "\xE2\x82\xAC";
  struct Caso {
    const char* nome;
    std::function<void(const fs::path&, janelas::TVisorLog&)> preparar;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      // 655 of the 100-byte lines fit; the one before them is cut, so it goes.
      {"sparse file of 2 GiB", [](const fs::path& a, janelas::TVisorLog&) {
         GravarEsparso(a, 2ull << 30, Linhas(0, 1000, 100));
       }, Linhas(345, 655, 100)},
      {"the end begins exactly at a line", [&](const fs::path& a, janelas::TVisorLog&) {
         GravarArquivo(a, Linhas(0, 50, 64) + Linhas(50, kCauda / 64, 64));
       }, Linhas(50, kCauda / 64, 64)},
      {"one line longer than the view, cut in a character", [&](const fs::path& a, janelas::TVisorLog&) {
         GravarArquivo(a, euros + "\r\n");
       }, eurosNoFim + "\r\n"},
      {"grown by more than the view since the last look", [](const fs::path& a, janelas::TVisorLog& v) {
         GravarArquivo(a, "primeira\r\n");
         ASSERT_EQ(v.Ler().texto, "primeira\r\n");
         std::ofstream out(a, std::ios::binary | std::ios::app);
         out << Linhas(0, 1000, 100);
       }, Linhas(345, 655, 100)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    PastaTemporaria pasta;
    const fs::path arquivo = pasta / "x.log";
    janelas::TVisorLog visor(arquivo);
    c.preparar(arquivo, visor);
    const janelas::TVisorLog::Mudanca m = visor.Ler();
    EXPECT_TRUE(m.recusa.empty()) << m.recusa;
    EXPECT_TRUE(m.recarregar);
    EXPECT_LE(m.texto.size(), kCauda);
    EXPECT_EQ(m.texto.size(), c.esperado.size());
    EXPECT_TRUE(m.texto == c.esperado) << m.texto.substr(0, 200);
    // What follows is appended as usual.
    {
      std::ofstream out(arquivo, std::ios::binary | std::ios::app);
      out << "depois\r\n";
    }
    const janelas::TVisorLog::Mudanca depois = visor.Ler();
    EXPECT_FALSE(depois.recarregar);
    EXPECT_EQ(depois.texto, "depois\r\n");
  }
}

// Whatever the service's user puts at the log's name in its folder that is not the log itself is
// neither followed, nor waited on, nor read: the look says why, and the log is shown again once
// it is back.
TEST(VisorLog, OQueNaoEOLogNaoELido) {
  PastaTemporaria pasta;
  PastaTemporaria deRoot;
  const fs::path arquivo = pasta / "x.log";
  const fs::path segredo = deRoot / "segredo";
  GravarArquivo(segredo, "SEGREDO-DE-ROOT\r\n");
  ASSERT_EQ(::chmod(segredo.c_str(), 0600), 0);
  struct Caso {
    const char* nome;
    std::function<void()> plantar;
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"link to another file", [&] { fs::create_symlink(segredo, arquivo); }, " é um link, não o log"},
      {"link to nowhere", [&] { fs::create_symlink(pasta / "nada", arquivo); }, " é um link, não o log"},
      {"hard link to another file", [&] { fs::create_hard_link(segredo, arquivo); },
       ": o arquivo tem outro nome fora do log"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(arquivo.c_str(), 0600), 0); }, ": não é um arquivo comum"},
      {"folder", [&] { fs::create_directory(arquivo); }, ": não é um arquivo comum"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    janelas::TVisorLog visor(arquivo);
    GravarArquivo(arquivo, "antes\r\n");
    ASSERT_EQ(visor.Ler().texto, "antes\r\n");
    fs::remove(arquivo);
    c.plantar();
    janelas::TVisorLog::Mudanca m;
    SemEsperarNaFila(arquivo, [&] { m = visor.Ler(); });
    EXPECT_EQ(m.recusa, arquivo.string() + c.motivo);
    EXPECT_TRUE(m.texto.empty()) << m.texto;
    fs::remove(arquivo);
    GravarArquivo(arquivo, "depois\r\n");
    m = visor.Ler();
    EXPECT_TRUE(m.recusa.empty()) << m.recusa;
    EXPECT_TRUE(m.recarregar);
    EXPECT_EQ(m.texto, "depois\r\n");
    fs::remove(arquivo);
  }
}

class ConfiguradorTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    canal_ = std::make_shared<CanalGravado>();
    DefinirCanalMensagens(canal_);
    plataforma::DefinirCaminhoSystemctl(systemctl_.Caminho());
    fs::create_directories(unidades_.caminho());
    GravarIni("127.0.0.1", porta_.Porta(), "posto", "postgres", "");
  }
  void TearDown() override {
    janela_.reset();
    DefinirCanalMensagens({});
  }

  // The settings file of this process and of the executable it installs: the database, the
  // token, the unit folder and the systemctl; the attempts do not wait between them.
  void GravarIni(const std::string& ip, const std::string& porta, const std::string& base,
                 const std::string& usuario, const std::string& senha) {
    GravarArquivo(ArquivoConfiguracaoBanco(),
                  "[BANCO DE DADOS]\r\nIP=" + ip + "\r\nPORTA=" + porta + "\r\nNOME_BASE=" + base +
                      "\r\nUSUARIO=" + usuario + "\r\nSENHA=" + senha +
                      "\r\nESPERA_TENTATIVAS_MS=0\r\n[SEGURANCA]\r\nTOKEN_ACESSO=" + kToken +
                      "\r\n[SERVICO]\r\nPASTA_UNIDADES=" + unidades_.caminho().string() +
                      "\r\nSYSTEMCTL=" + systemctl_.Caminho().string() + "\r\n");
    // Closed to other accounts, as /INSTALL wants it.
    fs::permissions(ArquivoConfiguracaoBanco(), fs::perms::owner_read | fs::perms::owner_write);
  }

  janelas::TDependenciasConfigurador Dependencias() {
    janelas::TDependenciasConfigurador d;
    d.servicos = std::make_shared<plataforma::ControleServicosSystemctl>([this] { return acessoTotal_; });
    d.navegador = [this](const std::string& url) {
      urls_.push_back(url);
      return true;
    };
    d.encerrar = [this] { ++encerramentos_; };
    d.intervaloConsulta = 20ms;
    // The scripted looks answer one state each: a state holds from the first look that shows it.
    d.estabilidade = 0ms;
    d.portaServidor = portaServidor_;
    d.arquivoLog = arquivoLog_;
    return d;
  }

  Tform_configuracao_Vorzo& Abrir() {
    janela_ = std::make_unique<Tform_configuracao_Vorzo>(Dependencias());
    QObject::connect(janela_->stsMessage, &QStatusBar::messageChanged,
                     [this](const QString& m) { mensagens_.push_back(m.toStdString()); });
    janela_->show();
    Aberta();
    return *janela_;
  }

  // The opening steps run once the window is on the screen.
  void Aberta() { ASSERT_TRUE(QTest::qWaitFor([this] { return janela_->Aberta(); }, 60000)); }

  void Instalada(bool instalada) {
    std::error_code ec;
    if (instalada) {
      GravarArquivo(unidades_ / "ServicoVorzo.service", "[Unit]\n");
    } else {
      fs::remove(unidades_ / "ServicoVorzo.service", ec);
    }
  }

  void Clicar(QPushButton* botao) {
    ASSERT_TRUE(botao->isVisible() && botao->isEnabled()) << botao->objectName().toStdString();
    QTest::mouseClick(botao, Qt::LeftButton);
  }

  // Which of the service buttons are enabled: Instalar, Desinstalar, Iniciar, Parar, Conexão.
  std::string Habilitados() const {
    std::string s;
    for (QPushButton* b : {janela_->btnInstalar, janela_->btnDesinstalar, janela_->btnStart, janela_->btnStop,
                           janela_->btnConexao}) {
      s += b->isEnabled() ? '1' : '0';
    }
    return s;
  }

  std::string Status() const { return janela_->stsMessage->currentMessage().toStdString(); }

  RaizTemporaria raiz_;
  PastaTemporaria unidades_;
  SystemctlFalso systemctl_{unidades_.caminho()};
  PortaFechada porta_;
  PastaTemporaria pastaLog_;
  fs::path arquivoLog_ = pastaLog_ / "ZelvanoVorzo.log";
  int portaServidor_ = PortaLivre();
  bool acessoTotal_ = true;
  std::shared_ptr<CanalGravado> canal_;
  std::unique_ptr<Tform_configuracao_Vorzo> janela_;
  std::vector<std::string> mensagens_;
  std::vector<std::string> urls_;
  int encerramentos_ = 0;
};

TEST_F(ConfiguradorTeste, JanelaComSeusControlesETextos) {
  Tform_configuracao_Vorzo& janela = Abrir();
  EXPECT_EQ(janela.windowTitle().toStdString(), "Configurador Integração Vorzo");
  EXPECT_EQ(janela.size(), QSize(719, 339));
  EXPECT_EQ(janela.lblVersao->text().toStdString(), "26.03.5.1");
  struct Caso {
    QWidget* w;
    const char* nome;
    const char* texto;
  } casos[] = {
      {janela.lbl8, "lbl8", "Configurações Serviço"},
      {janela.Label1, "Label1", "Port"},
      {janela.btnInstalar, "btnInstalar", "Instalar Serviço"},
      {janela.btnDesinstalar, "btnDesinstalar", "Desinstalar Serviço"},
      {janela.btnStart, "btnStart", "Iniciar Serviço"},
      {janela.btnStop, "btnStop", "Parar Serviço"},
      {janela.btnConexao, "btnConexao", "Configura Conexão"},
      {janela.cxCbxAtualizarLog, "cxCbxAtualizarLog", "Atualizar Log"},
      {janela.ButtonStart, "ButtonStart", "Start"},
      {janela.ButtonStop, "ButtonStop", "Stop"},
      {janela.ButtonOpenBrowser, "ButtonOpenBrowser", "Open Browser"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(c.w->objectName().toStdString(), c.nome);
    QString texto;
    if (auto* l = qobject_cast<QLabel*>(c.w)) texto = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(c.w)) texto = b->text();
    EXPECT_EQ(texto.toStdString(), c.texto) << c.nome;
    EXPECT_TRUE(c.w->isVisible()) << c.nome;
  }
  struct Acao {
    QAction* acao;
    const char* texto;
    QKeySequence tecla;
  } acoes[] = {
      {janela.actIncluir, "F1 - Incluir", QKeySequence(Qt::Key_F1)},
      {janela.actAlterar, "F2 - Alterar", QKeySequence(Qt::Key_F2)},
      {janela.actSair, "Esc - Sair", QKeySequence(Qt::Key_Escape)},
      {janela.actSalvar, "F10 - Salvar", QKeySequence(Qt::Key_F10)},
      {janela.actConfigurarServico, "F3 - Configurar Serviço", QKeySequence(Qt::Key_F3)},
  };
  for (const Acao& a : acoes) {
    EXPECT_EQ(a.acao->text().toStdString(), a.texto);
    EXPECT_EQ(a.acao->shortcut(), a.tecla) << a.texto;
  }
  EXPECT_EQ(janela.tmrLog->interval(), 1000);
  // Shown: the box ticked, which runs the log timer.
  EXPECT_TRUE(janela.cxCbxAtualizarLog->isChecked());
  EXPECT_TRUE(janela.tmrLog->isActive());
}

// The buttons follow the service's state as the manager reports it when the window opens.
TEST_F(ConfiguradorTeste, BotoesPeloEstadoDoServico) {
  struct Caso {
    const char* nome;
    bool instalada;
    const char* estado;
    bool recusaShow;
    const char* habilitados;  // Instalar, Desinstalar, Iniciar, Parar, Conexão
    const char* status;
    int reinicios = 0;  // NRestarts
  };
  const std::vector<Caso> casos = {
      {"not installed", false, "inactive", false, "10001", ""},
      // Started again by systemd after failed runs: it can be stopped.
      {"waiting to restart", true, "activating auto-restart exit-code", false, "00010",
       "Falha ao iniciar serviço - reiniciando (0 reinícios)"},
      {"restarted", true, "activating start success", false, "00010",
       "Falha ao iniciar serviço - reiniciando (2 reinícios)", 2},
      {"up after restarts", true, "active running success", false, "00010", "Serviço em Execução", 2},
      {"stopped", true, "inactive", false, "01101", "Serviço Parado"},
      {"failed", true, "failed", false, "01101", "Serviço Parado"},
      {"running", true, "active", false, "00010", "Serviço em Execução"},
      {"still starting", true, "activating", false, "01101", "Serviço Parado"},
      {"manager cannot be asked", true, "active", true, "10001", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Instalada(c.instalada);
    systemctl_.Estado(c.estado);
    systemctl_.Reinicios(c.reinicios);
    if (c.recusaShow) systemctl_.Recusar("show"); else systemctl_.Aceitar("show");
    Abrir();
    EXPECT_EQ(Habilitados(), c.habilitados);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(janela_->ServicoReiniciando(), Contem(c.status, "reiniciando"));
    EXPECT_EQ(janela_->ServicoInstalado(), std::string(c.habilitados) != "10001");
    janela_.reset();
  }
  EXPECT_EQ(encerramentos_, 0);
}

// Start and stop: the request, then one look per tick with a dot while the unit is on its way;
// the handler's last text stays.
TEST_F(ConfiguradorTeste, IniciarEPararComEstadosPendentes) {
  struct Caso {
    const char* nome;
    bool iniciar;
    bool recusado;
    std::vector<std::string> roteiro;
    std::vector<std::string> mensagens;  // every status text after the click
    const char* habilitados;
  };
  const std::vector<Caso> casos = {
      {"starts", true, false, {"activating", "activating", "active"},
       {"Iniciando serviço ", "Iniciando serviço .", "Iniciando serviço ..", "Serviço em Execução", "Serviço em execução"},
       "00010"},
      {"starts at once", true, false, {"active"}, {"Iniciando serviço ", "Serviço em Execução", "Serviço em execução"},
       "00010"},
      // Failed, and stays so: given up, it is stopped.
      {"fails while starting", true, false, {"activating", "failed"},
       {"Iniciando serviço ", "Iniciando serviço .", "Falha ao iniciar serviço"}, "01101"},
      // As systemd shows the unit /INSTALL writes (Restart=always, no start limit) whose start
      // fails: "activating" while it waits to start it again, which it does until stopped.
      {"fails and waits to start again", true, false,
       {"activating start success", "activating auto-restart exit-code", "activating start exit-code"},
       {"Iniciando serviço ", "Iniciando serviço .", "Falha ao iniciar serviço"}, "00010"},
      {"starting again after a failure", true, false, {"activating start exit-code", "activating start exit-code"},
       {"Iniciando serviço ", "Falha ao iniciar serviço"}, "00010"},
      {"starts after its first start timed out", true, false, {"activating start success", "active running success"},
       {"Iniciando serviço ", "Iniciando serviço .", "Serviço em Execução", "Serviço em execução"}, "00010"},
      {"start refused", true, true, {}, {"Falha ao iniciar serviço"}, "01101"},
      {"stops", false, false, {"deactivating", "inactive"},
       {"Parando serviço ", "Parando serviço .", "Serviço Parado", "Serviço Parado Ok"}, "01101"},
      {"stop ends failed", false, false, {"failed"}, {"Parando serviço ", "Serviço Parado", "Serviço Parado Ok"},
       "01101"},
      {"does not stop", false, false, {"deactivating", "active"},
       {"Parando serviço ", "Parando serviço .", "Erro ao parar serviço"}, "00010"},
      {"stop refused", false, true, {}, {"Falha ao parar serviço"}, "00010"},
  };
  Instalada(true);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const char* verbo = c.iniciar ? "start" : "stop";
    systemctl_.Estado(c.iniciar ? "inactive" : "active");
    systemctl_.Roteiro(verbo, c.roteiro);
    if (c.recusado) systemctl_.Recusar(verbo); else systemctl_.Aceitar(verbo);
    Abrir();
    mensagens_.clear();
    Clicar(c.iniciar ? janela_->btnStart : janela_->btnStop);
    const std::string ultima = c.mensagens.back();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == ultima; }, 5000)) << Status();
    // No poll left running: the text stays.
    QTest::qWait(80);
    EXPECT_EQ(mensagens_, c.mensagens);
    EXPECT_EQ(Habilitados(), c.habilitados);
    const std::vector<std::string> chamadas = systemctl_.Chamadas();
    EXPECT_NE(std::find(chamadas.begin(), chamadas.end(), std::string(verbo) + " --no-block ServicoVorzo.service"),
              chamadas.end());
    janela_.reset();
  }
}

// A unit that fails at every run, restarted by systemd 500 ms after each failure as the unit
// /INSTALL writes: up for a moment in each run, Result back to "success" at each start. Its
// restart count shows the failure at the first look after a restart wherever the looks fall: at
// the window's own pace the first one comes early in the second run, far from the wait; fast
// looks see the unit up before it fails. The window then shows it restarting, with "Parar".
// Stopped and mended, it starts again, its count from an earlier streak not taken for a new
// failure.
TEST_F(ConfiguradorTeste, InicioQueFalhaACadaExecucaoEhVistoPelaContagem) {
  const janelas::TDependenciasConfigurador padrao;
  struct Caso {
    const char* nome;
    std::chrono::milliseconds intervalo;
    std::chrono::milliseconds limite;  // "Falha ao iniciar serviço" shown by then
  };
  const Caso casos[] = {{"the window's own pace", padrao.intervaloConsulta, 1800ms}, {"fast looks", 20ms, 1000ms}};
  Instalada(true);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    systemctl_.Estado("inactive");
    systemctl_.Reinicios(7);  // left by an earlier streak
    // Runs of 900 ms: starting 300, up 50, failed 50, waiting 500 to be started again.
    systemctl_.FalharEmCiclo(300ms, 50ms, 50ms, 500ms);
    janelas::TDependenciasConfigurador d = Dependencias();
    d.intervaloConsulta = c.intervalo;
    d.estabilidade = padrao.estabilidade;
    janela_ = std::make_unique<Tform_configuracao_Vorzo>(d);
    QObject::connect(janela_->stsMessage, &QStatusBar::messageChanged,
                     [this](const QString& m) { mensagens_.push_back(m.toStdString()); });
    janela_->show();
    Aberta();
    mensagens_.clear();

    const auto inicio = std::chrono::steady_clock::now();
    Clicar(janela_->btnStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "Falha ao iniciar serviço"; }, 4000)) << Status();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, c.limite);
    EXPECT_EQ(std::count(mensagens_.begin(), mensagens_.end(), "Serviço em execução"), 0);
    EXPECT_EQ(Habilitados(), "00010");
    EXPECT_TRUE(janela_->ServicoReiniciando());
    // While systemd goes on, the window says so with the count it has reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Contem(Status(), "Falha ao iniciar serviço - reiniciando ("); }, 4000))
        << Status();
    EXPECT_EQ(Habilitados(), "00010");
    if (c.intervalo == 20ms) {
      const Captura cap = CapturarJanela(*janela_, "configurador_reiniciando", QSize(719, 339));
      std::string falhas;
      for (const std::string& f : cap.falhas) falhas += f + "\n";
      EXPECT_TRUE(cap.falhas.empty()) << falhas;
    }

    Clicar(janela_->btnStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "Serviço Parado Ok"; }, 4000)) << Status();
    EXPECT_EQ(Habilitados(), "01101");
    EXPECT_FALSE(janela_->ServicoReiniciando());

    systemctl_.Consertar();
    Clicar(janela_->btnStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "Serviço em execução"; }, 8000)) << Status();
    EXPECT_EQ(Habilitados(), "00010");
    EXPECT_FALSE(janela_->ServicoReiniciando());
    janela_.reset();
  }
}

// The window stays live while it waits: the poll is a timer, not a loop on the window's thread.
TEST_F(ConfiguradorTeste, EsperaDoInicioNaoPrendeAJanela) {
  Instalada(true);
  systemctl_.Estado("inactive");
  systemctl_.Roteiro("start", std::vector<std::string>(40, "activating"));
  Abrir();
  Clicar(janela_->btnStart);
  // The click is over before the first look: the text grows afterwards, while events run.
  EXPECT_EQ(Status(), "Iniciando serviço ");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status().rfind("Iniciando serviço ...", 0) == 0; }, 5000)) << Status();
  janela_.reset();
}

// A start that never ends nor fails is given up at the unit's own start timeout.
TEST_F(ConfiguradorTeste, EsperaDoInicioTerminaNoLimiteDaUnidade) {
  Instalada(true);
  systemctl_.Estado("inactive");
  systemctl_.LimiteInicio("1s");
  systemctl_.Roteiro("start", {"activating start success"});
  Abrir();
  const auto inicio = std::chrono::steady_clock::now();
  Clicar(janela_->btnStart);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == "Falha ao iniciar serviço"; }, 10000)) << Status();
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(duracao, 900ms);
  EXPECT_LT(duracao, 5s);
  EXPECT_EQ(Habilitados(), "01101");
  janela_.reset();
}

TEST_F(ConfiguradorTeste, F3LeOEstadoDeNovoEEscNaoFecha) {
  Instalada(false);
  Tform_configuracao_Vorzo& janela = Abrir();
  ASSERT_EQ(Habilitados(), "10001");
  Instalada(true);
  systemctl_.Estado("active");
  // The window's shortcuts reach the active window.
  janela.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));
  QTest::keyClick(&janela, Qt::Key_F3);
  EXPECT_EQ(Habilitados(), "00010");
  EXPECT_EQ(Status(), "Serviço em Execução");

  for (QWidget* foco : std::initializer_list<QWidget*>{&janela, janela.mmoLog, janela.ButtonOpenBrowser}) {
    QTest::keyClick(foco, Qt::Key_Escape);
    EXPECT_TRUE(janela.isVisible());
  }
  EXPECT_EQ(encerramentos_, 0);
}

TEST_F(ConfiguradorTeste, SemAcessoAoGerenciadorPedeOFim) {
  Instalada(true);
  systemctl_.Estado("active");
  acessoTotal_ = false;
  Abrir();
  ASSERT_EQ(canal_->vistas.size(), 1u);
  EXPECT_EQ(canal_->vistas[0],
            "falha|Não foi possível abrir o gerenciador de serviços.\r\nFavor executar como Administrador");
  EXPECT_EQ(encerramentos_, 1);
  // Nothing was read of a manager it may not use.
  EXPECT_EQ(Habilitados(), "10001");
  EXPECT_EQ(systemctl_.TextoChamadas(), "");
}

// Settings someone else could have written (the process found them refused): the configurator
// asks systemd nothing and offers nothing of the service, says so on its status bar with the
// command that gives the file back to root, and keeps to that when asked again (F3).
TEST_F(ConfiguradorTeste, ConfiguracaoRecusadaNaoTocaNoServico) {
  Instalada(true);
  systemctl_.Estado("inactive");
  janelas::TDependenciasConfigurador d = Dependencias();
  const std::string correcao =
      "chown root:posto /opt/mirtelo/Conf/PDVService.ini && chmod 0640 /opt/mirtelo/Conf/PDVService.ini";
  d.recusaConfiguracao = "as configurações de /opt/mirtelo/Conf/PDVService.ini não valem para root (arquivo "
                         "/opt/mirtelo/Conf/PDVService.ini pertence a outro usuário (uid 4242)): ...; corrija com: " +
                         correcao;
  d.correcaoConfiguracao = correcao;
  janela_ = std::make_unique<Tform_configuracao_Vorzo>(d);
  janela_->show();
  Aberta();
  EXPECT_EQ(Habilitados(), "00001");
  EXPECT_EQ(Status(), "Não é só de root; corrija: " + correcao);
  janela_->actConfigurarServicoExecute();
  EXPECT_EQ(Habilitados(), "00001");
  EXPECT_EQ(systemctl_.TextoChamadas(), "");
  EXPECT_TRUE(Contem(LerLog(), "Tform_configuracao_Vorzo - as configuracoes de /opt/mirtelo/Conf/PDVService.ini nao "
                               "valem para root"))
      << LerLog();
  const Captura cap = CapturarJanela(*janela_, "configurador_configuracao_recusada", QSize(719, 339));
  std::string falhas;
  for (const std::string& f : cap.falhas) falhas += f + "\n";
  EXPECT_TRUE(cap.falhas.empty()) << falhas;
}

// In the windowed mode the boxes are the Qt channel's: the refused manager and the refused
// recovery settings each show one, topmost, titled with the product name.
TEST_F(ConfiguradorTeste, CaixasPeloCanalQt) {
  DefinirCanalMensagens(std::make_shared<janelas::CanalMensagensQt>());
  fs::create_directories(janelas::PastaInstalacao());
  GravarArquivo(janelas::ExecutavelInstalacao(),
                "#!/bin/sh\necho '[Unit]' > '" + (unidades_ / "ServicoVorzo.service").string() + "'\n");
  fs::permissions(janelas::ExecutavelInstalacao(), fs::perms::owner_all);
  struct Caso {
    const char* nome;
    bool acesso;
    const char* texto;
  } casos[] = {
      {"no full access", false, "Não foi possível abrir o gerenciador de serviços.\nFavor executar como Administrador"},
      {"recovery refused", true, "Não foi possivel colocar as configurações de Recuperação.\nFavor fazer manualmente."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Instalada(false);
    acessoTotal_ = c.acesso;
    systemctl_.Recusar("daemon-reload");
    std::string texto, titulo;
    bool noTopo = false;
    RespostaModal resposta([&](QWidget& w) {
      auto* caixa = qobject_cast<QMessageBox*>(&w);
      ASSERT_NE(caixa, nullptr);
      texto = caixa->text().toStdString();
      titulo = caixa->windowTitle().toStdString();
      noTopo = caixa->windowFlags() & Qt::WindowStaysOnTopHint;
      caixa->button(QMessageBox::Ok)->click();
    });
    Abrir();
    if (c.acesso) Clicar(janela_->btnInstalar);
    EXPECT_TRUE(resposta.Respondeu());
    EXPECT_EQ(texto, c.texto);
    EXPECT_EQ(titulo, TituloDaAplicacao());
    EXPECT_TRUE(noTopo);
    janela_.reset();
  }
}

// The executable is copied where the installer puts it; /INSTALL and /UNINSTALL run in a child
// that reads the same root and settings, and the window then reads what the manager says.
TEST_F(ConfiguradorTeste, InstalarEDesinstalarPeloExecutavelInstalado) {
  fs::create_directories(janelas::PastaInstalacao());
  fs::copy_file(ExecutavelServidor(), janelas::ExecutavelInstalacao());
  ASSERT_EQ(janelas::ExecutavelInstalacao(), raiz_.caminho() / "Services" / "ZelvanoVorzo" / "ZelvanoVorzo");
  Abrir();
  ASSERT_EQ(Habilitados(), "10001");
  systemctl_.EsquecerChamadas();

  Clicar(janela_->btnInstalar);
  const fs::path unidade = unidades_ / "ServicoVorzo.service";
  const fs::path dropIn = unidades_ / "ServicoVorzo.service.d" / "recovery.conf";
  EXPECT_TRUE(Contem(LerArquivoInteiro(unidade), "ExecStart=\"" + janelas::ExecutavelInstalacao().string() + "\""));
  EXPECT_TRUE(Contem(LerArquivoInteiro(unidade), "MIRTELO_ROOT=" + raiz_.caminho().string()));
  EXPECT_EQ(LerArquivoInteiro(dropIn), plataforma::ConteudoRecuperacao(500ms, 3));
  EXPECT_EQ(systemctl_.Chamadas(),
            (std::vector<std::string>{"daemon-reload", "enable ServicoVorzo.service",
                                      "show -p LoadState --value ServicoVorzo.service",
                                      "show --property=ActiveState,SubState,Result,NRestarts,TimeoutStartUSec "
                                      "ServicoVorzo.service",
                                      "daemon-reload"}));
  EXPECT_EQ(Habilitados(), "01101");
  EXPECT_TRUE(canal_->vistas.empty());

  systemctl_.EsquecerChamadas();
  Clicar(janela_->btnDesinstalar);
  EXPECT_FALSE(fs::exists(unidade));
  EXPECT_FALSE(fs::exists(dropIn.parent_path()));
  EXPECT_EQ(systemctl_.Chamadas(),
            (std::vector<std::string>{"stop ServicoVorzo.service", "disable ServicoVorzo.service", "daemon-reload",
                                      "show -p LoadState --value ServicoVorzo.service"}));
  EXPECT_EQ(Habilitados(), "10001");
  EXPECT_TRUE(canal_->vistas.empty());
}

// The refused recovery settings show their box through the window's channel.
TEST_F(ConfiguradorTeste, RecuperacaoRecusadaMostraACaixa) {
  fs::create_directories(janelas::PastaInstalacao());
  fs::copy_file(ExecutavelServidor(), janelas::ExecutavelInstalacao());
  struct Caso {
    const char* nome;
    bool instalaDeVerdade;  // the unit file is left by /INSTALL
  } casos[] = {{"reload refused after install", true}, {"enable refused: no unit", false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    canal_->vistas.clear();
    Instalada(false);
    // The unit is there only when /INSTALL got to write it; the reload that follows is refused.
    systemctl_.Recusar(c.instalaDeVerdade ? "daemon-reload" : "enable");
    if (!c.instalaDeVerdade) systemctl_.Carga("not-found");
    Abrir();
    Clicar(janela_->btnInstalar);
    ASSERT_FALSE(canal_->vistas.empty());
    // /INSTALL itself ended with 1 on the refusal: that comes first.
    ASSERT_EQ(canal_->vistas.size(), 2u);
    EXPECT_EQ(canal_->vistas.front().rfind("falha|O serviço não foi instalado: /INSTALL terminou com o código 1.", 0), 0u)
        << canal_->vistas.front();
    EXPECT_EQ(canal_->vistas.back(),
              "falha|Não foi possivel colocar as configurações de Recuperação.\r\nFavor fazer manualmente.");
    systemctl_.Aceitar("daemon-reload");
    systemctl_.Aceitar("enable");
    systemctl_.Carga("");
    janela_.reset();
  }
}

TEST_F(ConfiguradorTeste, ExecutavelAusenteMostraOCaminho) {
  struct Caso {
    const char* nome;
    bool instalada;
    bool instalar;
  } casos[] = {{"install", false, true}, {"uninstall", true, false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    canal_->vistas.clear();
    Instalada(c.instalada);
    systemctl_.Estado("inactive");
    Abrir();
    systemctl_.EsquecerChamadas();
    Clicar(c.instalar ? janela_->btnInstalar : janela_->btnDesinstalar);
    ASSERT_EQ(canal_->vistas.size(), 1u);
    EXPECT_EQ(canal_->vistas[0], "aviso|Executavel não esta no caminho/nome padrão.\r\n" +
                                     (raiz_.caminho() / "Services" / "ZelvanoVorzo/").string());
    EXPECT_EQ(systemctl_.TextoChamadas(), "");
    EXPECT_TRUE(fs::exists(unidades_ / "ServicoVorzo.service") == c.instalada);
    janela_.reset();
  }
}

// The window waits for the installer's child (bounded) and then reads the unit's real state,
// whatever the child did or how long it took.
TEST_F(ConfiguradorTeste, EsperaOInstaladorELeOEstadoReal) {
  const fs::path registro = raiz_.caminho() / "instalador.txt";
  const std::string unidade = (unidades_ / "ServicoVorzo.service").string();
  struct Caso {
    const char* nome;
    bool instalada;
    const char* corpo;  // the installed "executable", a shell script
    bool instalar;
    const char* habilitados;
    const char* noLog;
    std::chrono::milliseconds limite;
    int tiques;  // at least, of a 50 ms timer while the window waits
    const char* caixa;  // how the first box begins; empty: no box tells of a failed run
  };
  const std::vector<Caso> casos = {
      {"install slower than a second", false, "sleep 1.2; echo '[Unit]' > \"$UNIDADE\"", true, "01101",
       "terminou com o codigo 0", 5s, 10, ""},
      {"install that fails", false, "echo unidade recusada >&2; exit 1", true, "10001", "erros: unidade recusada", 5s,
       0, "falha|O serviço não foi instalado: /INSTALL terminou com o código 1.\r\n"},
      {"uninstall that fails keeps the unit", true, "echo nao removido >&2; exit 3", false, "01101",
       "erros: nao removido", 5s, 0, "falha|O serviço não foi removido: /UNINSTALL terminou com o código 3.\r\n"},
      {"install killed", false, "kill -9 $$", true, "10001", "encerrado pelo sinal 9", 5s, 0,
       "falha|O serviço não foi instalado: /INSTALL encerrado pelo sinal 9.\r\n"},
      {"install that never ends", false, "sleep 30", true, "10001", "nao terminou no tempo esperado", 600ms, 5,
       "falha|O serviço não foi instalado: /INSTALL falhou: "},
  };
  fs::create_directories(janelas::PastaInstalacao());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Instalada(c.instalada);
    systemctl_.Estado("inactive");
    std::error_code ec;
    fs::remove(janelas::ExecutavelInstalacao(), ec);
    GravarArquivo(janelas::ExecutavelInstalacao(), "#!/bin/sh\nUNIDADE='" + unidade + "'\nprintf '%s %s\\n' \"$1\" \"$MIRTELO_ROOT\" > '" +
                                                       registro.string() + "'\n" + c.corpo + "\n");
    fs::permissions(janelas::ExecutavelInstalacao(), fs::perms::owner_all);
    janelas::TDependenciasConfigurador d = Dependencias();
    d.limiteInstalacao = c.limite;
    janela_ = std::make_unique<Tform_configuracao_Vorzo>(d);
    janela_->show();
    Aberta();
    ApagarLog();
    // Events keep running while the window waits for the child.
    int tiques = 0;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] { ++tiques; });
    relogio.start(50);
    const auto inicio = std::chrono::steady_clock::now();
    Clicar(c.instalar ? janela_->btnInstalar : janela_->btnDesinstalar);
    const auto decorrido = std::chrono::steady_clock::now() - inicio;
    relogio.stop();
    EXPECT_LT(decorrido, 5s);
    EXPECT_GE(tiques, c.tiques);
    EXPECT_EQ(LerArquivoInteiro(registro),
              std::string(c.instalar ? "/INSTALL " : "/UNINSTALL ") + raiz_.caminho().string() + "\n");
    EXPECT_EQ(Habilitados(), c.habilitados);
    EXPECT_TRUE(Contem(LerLog(), c.noLog)) << LerLog();
    const std::vector<std::string> vistas = canal_->vistas;
    canal_->vistas.clear();
    if (*c.caixa) {
      ASSERT_FALSE(vistas.empty());
      // Before anything else, and naming where the reason is.
      EXPECT_EQ(vistas[0].rfind(c.caixa, 0), 0u) << vistas[0];
      EXPECT_TRUE(Contem(vistas[0], "O motivo está no log (" + CaminhoArquivoLog().string() + ").")) << vistas[0];
    } else {
      for (const std::string& v : vistas) EXPECT_FALSE(Contem(v, "O serviço não foi")) << v;
    }
    janela_.reset();
  }
}

// ---- Opening on the database ----

// A database of the test's own: the schema step changes database-wide settings.
class BancoDoConfigurador {
 public:
  BancoDoConfigurador() : parametros_(*ParametrosBancoDeTeste()) {
    nome_ = "vorzo_configurador_" + std::to_string(::getpid());
    auto admin = TConexao::Conectar(parametros_);
    admin->Executar("DROP DATABASE IF EXISTS " + admin->Identificador(nome_) + " WITH (FORCE)");
    admin->Executar("CREATE DATABASE " + admin->Identificador(nome_) + " TEMPLATE template0");
    parametros_.base = nome_;
  }
  ~BancoDoConfigurador() {
    try {
      TParametrosConexao p = parametros_;
      p.base = ParametrosBancoDeTeste()->base;
      auto admin = TConexao::Conectar(p);
      admin->Executar("DROP DATABASE IF EXISTS " + admin->Identificador(nome_) + " WITH (FORCE)");
    } catch (...) {
    }
  }
  const TParametrosConexao& Parametros() const { return parametros_; }

 private:
  TParametrosConexao parametros_;
  std::string nome_;
};

TEST_F(ConfiguradorTeste, AoAbrirAcertaOBancoOuMostraAJanelaDeConexao) {
  VORZO_EXIGIR_BANCO();
  janelas::RegistrarJanelaConexaoBanco();
  struct Caso {
    const char* nome;
    bool conecta;
    const char* tz;  // the configurator's zone
  } casos[] = {{"connected", true, "America/Sao_Paulo"},
               {"connected, the configurator in UTC", true, "UTC"},
               {"closed port", false, "America/Sao_Paulo"}};
  const char* tzAntes = std::getenv("TZ");
  const std::optional<std::string> tzAnterior = tzAntes ? std::optional<std::string>(tzAntes) : std::nullopt;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    std::unique_ptr<BancoDoConfigurador> banco;
    if (c.conecta) {
      banco = std::make_unique<BancoDoConfigurador>();
      const TParametrosConexao& p = banco->Parametros();
      GravarIni(p.servidor, p.porta, p.base, p.usuario, p.senha);
    } else {
      GravarIni("127.0.0.1", porta_.Porta(), "posto", "postgres", "");
    }
    // The registered list runs only inside the schema step.
    DefinirListasScript(TListasScript{{}, {}, {}, {"CREATE TABLE marca_do_configurador (x int)"}});
    ApagarLog();
    bool janelaConexao = false;
    RespostaModal resposta([&](QWidget& caixa) {
      janelaConexao = dynamic_cast<janelas::Tform_configura_conexao*>(&caixa) != nullptr;
      static_cast<QDialog&>(caixa).done(QDialog::Rejected);
    }, c.conecta ? 300 : 5000);
    Abrir();
    QTest::qWait(c.conecta ? 350 : 0);
    EXPECT_EQ(resposta.Respondeu(), !c.conecta);
    EXPECT_EQ(janelaConexao, !c.conecta);
    const std::string log = LerLog();
    EXPECT_TRUE(Contem(log, "getConexao1")) << log;
    EXPECT_EQ(Contem(log, "UtilsDB.AcertaBanco"), c.conecta) << log;
    const bool utc = std::string_view(c.tz) == "UTC";
    if (c.conecta) {
      auto conexao = TConexao::Conectar(banco->Parametros());
      EXPECT_EQ(conexao->Executar("SELECT 1 FROM pg_tables WHERE tablename = 'marca_do_configurador'").Linhas(), 1);
      // A configurator in UTC writes no zone, and says so where whoever opened it looks.
      const TResultado zona = conexao->Executar(
          "SELECT unnest(s.setconfig) FROM pg_db_role_setting s JOIN pg_database d ON d.oid = s.setdatabase "
          "WHERE d.datname = current_database()");
      EXPECT_EQ(zona.Linhas() == 1 ? std::string(zona.Texto(0, 0)) : std::string(), utc ? "" : "TimeZone=GMT 3");
    }
    EXPECT_EQ(Contem(Status(), "Fuso do banco não gravado: o fuso deste configurador é UTC (TZ=UTC). Ajuste o fuso do computador ou TZ."), utc)
        << Status();
    EXPECT_EQ(Contem(log, "Fuso horario do banco nao gravado"), utc) << log;
    if (utc) {
      // The notice is long: the window must still be whole with it on its status bar.
      const Captura cap = CapturarJanela(*janela_, "configurador_fuso_utc", QSize(719, 339));
      std::string falhas;
      for (const std::string& f : cap.falhas) falhas += f + "\n";
      EXPECT_TRUE(cap.falhas.empty()) << falhas;
    }
    // What follows the schema step runs either way.
    EXPECT_TRUE(janela_->cxCbxAtualizarLog->isChecked());
    EXPECT_EQ(Habilitados(), "10001");
    janela_.reset();
    DefinirListasScript(std::nullopt);
  }
  if (tzAnterior) {
    ::setenv("TZ", tzAnterior->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The ten attempts of the opening run off the window's thread: the window is drawn meanwhile,
// says what it waits for and takes no clicks; the steps after them run as before.
TEST_F(ConfiguradorTeste, TentativasAoAbrirNaoPrendemAJanela) {
  const std::thread::id threadJanela = std::this_thread::get_id();
  std::mutex trava;
  std::condition_variable sinal;
  bool liberada = false;
  int tentativas = 0;
  bool naThreadDaJanela = false;
  DefinirConectorBanco([&](const TParametrosConexao&, int) -> std::unique_ptr<TConexao> {
    std::unique_lock l(trava);
    ++tentativas;
    naThreadDaJanela = naThreadDaJanela || std::this_thread::get_id() == threadJanela;
    // The first attempt waits for the window to be looked at (not for ever: on the window's
    // thread nobody would look).
    sinal.wait_for(l, 5s, [&] { return liberada; });
    throw Erro("could not connect to server: Connection refused");
  });
  struct Visto {
    bool visto = false;
    bool visivel = false;
    bool paginaHabilitada = true;
    std::string status;
    std::vector<std::string> falhas;
  } visto;
  QTimer observador;
  QObject::connect(&observador, &QTimer::timeout, [&] {
    {
      std::lock_guard l(trava);
      if (tentativas == 0 || visto.visto) return;
    }
    visto.visto = true;
    visto.visivel = janela_->isVisible();
    visto.paginaHabilitada = janela_->tsServico->isEnabled();
    visto.status = Status();
    visto.falhas = CapturarJanela(*janela_, "configurador_conectando", QSize(719, 339)).falhas;
    {
      std::lock_guard l(trava);
      liberada = true;
    }
    sinal.notify_all();
  });
  observador.start(20);
  Instalada(false);
  Abrir();
  observador.stop();
  DefinirConectorBanco({});

  EXPECT_FALSE(naThreadDaJanela);
  ASSERT_TRUE(visto.visto) << "the window's thread ran nothing while the attempts went on";
  EXPECT_TRUE(visto.visivel);
  EXPECT_FALSE(visto.paginaHabilitada);
  EXPECT_EQ(visto.status, "Conectando ao banco de dados...");
  std::string falhas;
  for (const std::string& f : visto.falhas) falhas += f + "\n";
  EXPECT_TRUE(visto.falhas.empty()) << falhas;
  // All ten, then what follows them.
  EXPECT_EQ(tentativas, 10);
  EXPECT_EQ(LinhasDoLog("Falha ao conectar apos 10 tentativas").size(), 1u) << LerLog();
  EXPECT_TRUE(janela_->tsServico->isEnabled());
  EXPECT_TRUE(janela_->cxCbxAtualizarLog->isChecked());
  EXPECT_EQ(Habilitados(), "10001");
  EXPECT_EQ(Status(), "");
}

// "Configura Conexão" edits the service's own settings: "Salvar" writes its three keys there, not
// the sync program's file, and ends the program so that it starts again on them.
TEST_F(ConfiguradorTeste, ConfiguraConexaoSalvaNoArquivoDoServico) {
  VORZO_EXIGIR_BANCO();
  const TParametrosConexao p = *ParametrosBancoDeTeste();
  const fs::path servico = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\PDVService.ini");
  ASSERT_EQ(ArquivoConfiguracaoBanco(), servico);
  // A database that is not there: the window opens without the schema step.
  GravarIni(p.servidor, p.porta, "vorzo_base_que_nao_existe", p.usuario, p.senha);
  const fs::path tolvani = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Tolvani.ini");
  Instalada(false);
  Abrir();
  canal_->vistas.clear();
  bool salvou = false;
  RespostaModal resposta([&](QWidget& caixa) {
    auto* janela = dynamic_cast<janelas::Tform_configura_conexao*>(&caixa);
    if (!janela) {
      ADD_FAILURE() << "a modal that is no connection window: " << caixa.metaObject()->className();
      caixa.close();
      return;
    }
    // No close button and no system menu: out only through "Salvar".
    EXPECT_FALSE(janela->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(janela->findChild<QLineEdit*>("edtIp")->text().toStdString(), p.servidor);
    QTest::mouseClick(janela->findChild<QPushButton*>("btnConectar"), Qt::LeftButton);
    auto* combo = janela->findChild<QComboBox*>("cbbNomeBanco");
    combo->setCurrentIndex(combo->findText(QString::fromStdString(p.base)));
    auto* salvar = janela->findChild<QPushButton*>("btnGravar");
    if (!salvar->isVisible() || !salvar->isEnabled()) {
      ADD_FAILURE() << "\"Salvar\" cannot be clicked";
      janela->done(QDialog::Rejected);
      return;
    }
    QTest::mouseClick(salvar, Qt::LeftButton);
    salvou = !janela->isVisible();
    if (!salvou) janela->done(QDialog::Rejected);
  });
  Clicar(janela_->btnConexao);
  ASSERT_TRUE(resposta.Respondeu());
  EXPECT_TRUE(salvou);
  const TIniArquivo ini = TIniArquivo::Abrir(servico);
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "IP"), p.servidor);
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "PORTA"), p.porta);
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "NOME_BASE"), p.base);
  // The rest of the file stays.
  EXPECT_EQ(ini.Ler("SEGURANCA", "TOKEN_ACESSO"), kToken);
  EXPECT_FALSE(fs::exists(tolvani));
  EXPECT_EQ(canal_->vistas, std::vector<std::string>{"aviso|O configurador será fechado.\nFavor abrir novamente."});
  EXPECT_EQ(encerramentos_, 1);
  // The log says which keys of which file were written, and no value of the file.
  const std::string log = LerLog();
  EXPECT_TRUE(Contem(log, "Tform_configura_conexao - " + servico.string() +
                              " gravado, secao [BANCO DE DADOS]: IP, PORTA, NOME_BASE"))
      << log;
  if (!p.senha.empty()) {
    EXPECT_FALSE(Contem(log, p.senha));
  }
}

// ---- The log view ----

std::string SemCr(std::string t) {
  std::erase(t, '\r');
  return t;
}

TEST_F(ConfiguradorTeste, VisaoDoLogSegueOArquivo) {
  GravarArquivo(arquivoLog_, "linha 1\r\nlinha 2\r\n");
  Tform_configuracao_Vorzo& janela = Abrir();
  auto memo = [&] { return janela.mmoLog->toPlainText().toStdString(); };
  auto noFim = [&] {
    return janela.mmoLog->textCursor().atEnd() &&
           janela.mmoLog->verticalScrollBar()->value() == janela.mmoLog->verticalScrollBar()->maximum();
  };
  auto acrescentar = [&](const std::string& t) {
    std::ofstream out(arquivoLog_, std::ios::binary | std::ios::app);
    out << t;
  };
  janela.tmrLogTimer();
  EXPECT_EQ(memo(), "linha 1\nlinha 2\n");

  struct Passo {
    const char* nome;
    std::function<void()> mudar;
  };
  std::string muitas;
  for (int i = 0; i < 200; ++i) muitas += "mais uma linha " + std::to_string(i) + "\r\n";
  const std::vector<Passo> passos = {
      {"appended", [&] { acrescentar("linha 3\r\n"); }},
      {"appended past the view's height", [&] { acrescentar(muitas); }},
      {"a character cut in the middle", [&] { acrescentar("a\xC3"); }},
      {"its end", [&] { acrescentar("\xA7\xC3\xA3o\r\n"); }},
      {"rotated: a new, shorter file", [&] {
         fs::rename(arquivoLog_, pastaLog_ / "ZelvanoVorzo.0.log");
         GravarArquivo(arquivoLog_, "novo arquivo\r\n");
       }},
      {"rotated to the same size", [&] {
         fs::rename(arquivoLog_, pastaLog_ / "ZelvanoVorzo.1.log");
         GravarArquivo(arquivoLog_, "outro arquivo\r");
       }},
      {"cut in place", [&] { GravarArquivo(arquivoLog_, "x\r\n"); }},
      {"gone", [&] { fs::remove(arquivoLog_); }},
  };
  std::string esperado = memo();
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.nome);
    p.mudar();
    janela.tmrLogTimer();
    if (fs::exists(arquivoLog_)) {
      std::string arquivo = LerArquivoInteiro(arquivoLog_);
      // A character still being written waits for its end.
      if (arquivo.size() >= 1 && static_cast<unsigned char>(arquivo.back()) == 0xC3) arquivo.pop_back();
      esperado = SemCr(arquivo);
    }
    EXPECT_EQ(memo(), esperado);
    EXPECT_TRUE(noFim());
  }
}

TEST_F(ConfiguradorTeste, DesmarcadoOLogParaDeMudar) {
  GravarArquivo(arquivoLog_, "antes\r\n");
  Tform_configuracao_Vorzo& janela = Abrir();
  janela.tmrLogTimer();
  ASSERT_EQ(janela.mmoLog->toPlainText().toStdString(), "antes\n");
  QTest::mouseClick(janela.cxCbxAtualizarLog, Qt::LeftButton, {}, QPoint(5, janela.cxCbxAtualizarLog->height() / 2));
  ASSERT_FALSE(janela.cxCbxAtualizarLog->isChecked());
  EXPECT_FALSE(janela.tmrLog->isActive());
  GravarArquivo(arquivoLog_, "antes\r\ndepois\r\n");
  janela.tmrLogTimer();
  QTest::qWait(1200);
  EXPECT_EQ(janela.mmoLog->toPlainText().toStdString(), "antes\n");

  QTest::mouseClick(janela.cxCbxAtualizarLog, Qt::LeftButton, {}, QPoint(5, janela.cxCbxAtualizarLog->height() / 2));
  EXPECT_TRUE(janela.tmrLog->isActive());
  // The timer's own tick.
  EXPECT_TRUE(QTest::qWaitFor([&] { return janela.mmoLog->toPlainText().toStdString() == "antes\ndepois\n"; }, 3000));
}

// Root's window shows nothing of what the service's user plants at the log's name, and does not
// wait on it; a log made huge costs the window only the end the view keeps.
TEST_F(ConfiguradorTeste, VisaoDoLogSoMostraOProprioLog) {
  PastaTemporaria deRoot;
  const fs::path segredo = deRoot / "shadow";
  GravarArquivo(segredo, "SEGREDO-DE-ROOT\r\n");
  ASSERT_EQ(::chmod(segredo.c_str(), 0600), 0);
  GravarArquivo(arquivoLog_, "linha do log\r\n");
  Tform_configuracao_Vorzo& janela = Abrir();
  auto memo = [&] { return janela.mmoLog->toPlainText().toStdString(); };
  janela.tmrLogTimer();
  ASSERT_EQ(memo(), "linha do log\n");
  const std::string naoMostrado = "O log não pode ser mostrado: " + arquivoLog_.string();
  struct Caso {
    const char* nome;
    std::function<void()> plantar;
    std::string esperado;
    const char* captura;
  };
  const std::vector<Caso> casos = {
      {"link to root's file", [&] { fs::create_symlink(segredo, arquivoLog_); },
       naoMostrado + " é um link, não o log", "configurador_log_link"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(arquivoLog_.c_str(), 0600), 0); },
       naoMostrado + ": não é um arquivo comum", nullptr},
      {"sparse file of 2 GiB", [&] { GravarEsparso(arquivoLog_, 2ull << 30, Linhas(0, 1000, 100)); },
       SemCr(Linhas(345, 655, 100)), nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove(arquivoLog_);
    c.plantar();
    SemEsperarNaFila(arquivoLog_, [&] { janela.tmrLogTimer(); });
    const std::string visto = memo();
    EXPECT_FALSE(Contem(visto, "SEGREDO"));
    EXPECT_LE(visto.size(), janelas::TVisorLog::kCauda);
    EXPECT_TRUE(visto == c.esperado) << visto.substr(0, 200);
    if (c.captura) {
      const Captura cap = CapturarJanela(janela, c.captura, QSize(719, 339));
      std::string falhas;
      for (const std::string& f : cap.falhas) falhas += f + "\n";
      EXPECT_TRUE(cap.falhas.empty()) << falhas;
    }
    // The log back at its name is shown again.
    fs::remove(arquivoLog_);
    GravarArquivo(arquivoLog_, "de volta\r\n");
    janela.tmrLogTimer();
    EXPECT_EQ(memo(), "de volta\n");
  }
}

// Appended look after look, the memo keeps only the log's end, from a whole line, as much as one
// look of the file would read.
TEST_F(ConfiguradorTeste, VisaoDoLogGuardaSoOFim) {
  GravarArquivo(arquivoLog_, "");
  Tform_configuracao_Vorzo& janela = Abrir();
  janela.tmrLogTimer();
  constexpr int kPorVez = 400;  // 40 000 bytes a look: appended, not read again whole
  static_assert(kPorVez * 100 < janelas::TVisorLog::kCauda);
  for (int vez = 0; vez < 5; ++vez) {
    SCOPED_TRACE(vez);
    {
      std::ofstream out(arquivoLog_, std::ios::binary | std::ios::app);
      out << Linhas(vez * kPorVez, kPorVez, 100);
    }
    janela.tmrLogTimer();
    const std::string visto = janela.mmoLog->toPlainText().toStdString();
    const std::string arquivo = SemCr(LerArquivoInteiro(arquivoLog_));
    EXPECT_LE(visto.size(), janelas::TVisorLog::kCauda);
    // Every line it holds is whole; the ones it lost are the oldest.
    ASSERT_GE(arquivo.size(), visto.size());
    EXPECT_TRUE(arquivo.compare(arquivo.size() - visto.size(), visto.size(), visto) == 0);
    EXPECT_EQ(visto.rfind("linha ", 0), 0u) << visto.substr(0, 100);
    // And it holds as much of the end as fits.
    EXPECT_GT(visto.size() + 99, std::min<std::size_t>(arquivo.size(), janelas::TVisorLog::kCauda));
  }
}

// ---- The in-process test server ----

class ConfiguradorServidorTeste : public ConfiguradorTeste {
 protected:
  void SetUp() override {
    ConfiguradorTeste::SetUp();
    if (!ParametrosBancoDeTeste()) GTEST_SKIP() << "no test database (tools/test)";
    const TParametrosConexao p = *ParametrosBancoDeTeste();
    GravarIni(p.servidor, p.porta, p.base, p.usuario, p.senha);
    RegistrarOperacao("TESTE_FATAL_CONFIGURADOR",
                      [](TVorzoBusiness&, std::string_view) -> std::string { throw ErroFatal("estado perdido"); });
    // Anything that would end a process must not be reached.
    DefinirEncerradorProcessos(encerrador_);
  }

  class EncerradorProibido : public plataforma::IEncerradorProcessos {
   public:
    int chamadas = 0;
    bool Encerrar(int) override { return ++chamadas, false; }
    void EncerrarProprio(int) override { ++chamadas; }
  };
  std::shared_ptr<EncerradorProibido> encerrador_ = std::make_shared<EncerradorProibido>();
};

TEST_F(ConfiguradorServidorTeste, ServeAsChamadasSemReiniciarNemRelatar) {
  Tform_configuracao_Vorzo& janela = Abrir();
  EXPECT_TRUE(janela.ButtonStart->isEnabled());
  EXPECT_FALSE(janela.ButtonStop->isEnabled());
  Clicar(janela.ButtonStart);
  ASSERT_NE(janela.Servidor(), nullptr) << Status();
  EXPECT_FALSE(janela.ButtonStart->isEnabled());
  EXPECT_TRUE(janela.ButtonStop->isEnabled());
  EXPECT_EQ(janela.Servidor()->Porta(), portaServidor_);

  // Past the service's restart after 100 calls.
  for (int i = 0; i < 101; ++i) {
    const RespostaWebchamada r = ChamarWebchamada(portaServidor_, "PING", "{}", kToken);
    ASSERT_EQ(r.retorno.value_or("<falha>"), kPing) << i << ": " << r.corpo;
  }
  EXPECT_EQ(ChamarWebchamada(portaServidor_, "PING", "{}", "outro-token").retorno.value_or(""),
            "{\"RET\":1,\"MEN\":\"Token inválido.\"}");

  const RespostaWebchamada fatal = ChamarWebchamada(portaServidor_, "TESTE_FATAL_CONFIGURADOR", "{}", kToken);
  EXPECT_TRUE(fatal.ok);
  EXPECT_FALSE(fatal.retorno.has_value());
  EXPECT_TRUE(Contem(fatal.corpo, kMensagemReinicio)) << fatal.corpo;
  // Still serving, nothing ended, no management step ran.
  EXPECT_EQ(ChamarWebchamada(portaServidor_, "PING", "{}", kToken).retorno.value_or(""), kPing);
  EXPECT_EQ(encerrador_->chamadas, 0);
  EXPECT_EQ(SistemaGerenciamentoExistente(), nullptr);
  const std::string log = LerLog();
  EXPECT_TRUE(Contem(log, "reinicio pedido (ErroFatal) e ignorado")) << log;
  EXPECT_FALSE(Contem(log, "ServicoProcessar")) << log;
  EXPECT_FALSE(Contem(log, "RegistrarSistemaDispositivo")) << log;

  Clicar(janela.ButtonStop);
  EXPECT_EQ(janela.Servidor(), nullptr);
  EXPECT_FALSE(PortaAceita(portaServidor_));
  EXPECT_TRUE(janela.ButtonStart->isEnabled());
  EXPECT_FALSE(janela.ButtonStop->isEnabled());
}

TEST_F(ConfiguradorServidorTeste, PortaOcupadaMostraAFalha) {
  TConfiguracaoServidorWeb outra;
  outra.porta = portaServidor_;
  TServidorWeb outro(outra, [](const soap::TChamadaWebchamada&) { return std::string("{\"RET\":0,\"OUTRO\":1}"); });
  outro.Iniciar();
  Tform_configuracao_Vorzo& janela = Abrir();
  Clicar(janela.ButtonStart);
  EXPECT_EQ(janela.Servidor(), nullptr);
  EXPECT_EQ(Status().rfind("Falha ao iniciar servidor na porta " + std::to_string(portaServidor_) + ": ", 0), 0u)
      << Status();
  EXPECT_GT(Status().size(), std::string("Falha ao iniciar servidor na porta : ").size() + 4);
  EXPECT_TRUE(janela.ButtonStart->isEnabled());
  EXPECT_FALSE(janela.ButtonStop->isEnabled());
  EXPECT_EQ(ChamarWebchamada(portaServidor_, "PING", "{}", kToken).retorno.value_or(""), "{\"RET\":0,\"OUTRO\":1}");
}

TEST_F(ConfiguradorServidorTeste, AbrirNavegadorDuasVezesUmServidor) {
  // The installer's address when that port is free here, else the one the test serves on.
  if (!PortaAceita(7080)) portaServidor_ = 7080;
  Tform_configuracao_Vorzo& janela = Abrir();
  Clicar(janela.ButtonOpenBrowser);
  TServidorWeb* primeiro = janela.Servidor();
  ASSERT_NE(primeiro, nullptr) << Status();
  Clicar(janela.ButtonOpenBrowser);
  EXPECT_EQ(janela.Servidor(), primeiro);
  const std::string url = "http://localhost:" + std::to_string(portaServidor_);
  EXPECT_EQ(urls_, (std::vector<std::string>{url, url}));
  EXPECT_EQ(ChamarWebchamada(portaServidor_, "PING", "{}", kToken).retorno.value_or(""), kPing);
}

// ---- Screenshots ----

TEST_F(ConfiguradorTeste, CapturasNosTresEstados) {
  GravarArquivo(arquivoLog_, "2026-03-05 10:00:00 ServicoVorzo - servidor web escutando em 0.0.0.0:7080\r\n");
  struct Caso {
    const char* arquivo;
    bool instalada;
    const char* estado;
    const char* habilitados;
  } casos[] = {
      {"configurador_nao_instalado", false, "inactive", "10001"},
      {"configurador_parado", true, "inactive", "01101"},
      {"configurador_em_execucao", true, "active", "00010"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    Instalada(c.instalada);
    systemctl_.Estado(c.estado);
    Tform_configuracao_Vorzo& janela = Abrir();
    janela.tmrLogTimer();
    ASSERT_EQ(Habilitados(), c.habilitados);
    const Captura cap = CapturarJanela(janela, c.arquivo, QSize(719, 339));
    std::string falhas;
    for (const std::string& f : cap.falhas) falhas += f + "\n";
    EXPECT_TRUE(cap.falhas.empty()) << falhas;
    EXPECT_TRUE(fs::exists(cap.arquivo));
    janela_.reset();
  }
}

}  // namespace
}  // namespace vorzo::teste
