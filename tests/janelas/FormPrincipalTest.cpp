#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CanalGravado.hpp"
#include "Captura.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Erro.hpp"
#include "framework/UtilsDB.hpp"
#include "janelas/FormPrincipal.hpp"
#include "platform/Processos.hpp"
#include "server/ServidorWeb.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/BancoTeste.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {
namespace {
namespace fs = std::filesystem;
using janelas::Tform_principal;

constexpr const char* kToken = "token-da-janela-principal";
constexpr const char* kPing = "{\"RET\":0}";

using teste::Contem;

class JanelaPrincipalTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    canal_ = std::make_shared<CanalGravado>();
    DefinirCanalMensagens(canal_);
    // Anything that would end the process must not be reached.
    DefinirEncerradorProcessos(encerrador_);
  }
  void TearDown() override {
    janela_.reset();
    DefinirCanalMensagens({});
  }

  // The settings of the calls: the test database and the token.
  bool ComBanco() {
    const std::optional<TParametrosConexao> p = ParametrosBancoDeTeste();
    if (!p) return false;
    GravarArquivo(ArquivoConfiguracaoBanco(), TextoIniServidor(*p, std::string(kToken)));
    return true;
  }

  Tform_principal& Abrir() {
    janela_ = std::make_unique<Tform_principal>([this](const std::string& url) {
      urls_.push_back(url);
      return true;
    });
    janela_->show();
    return *janela_;
  }

  void Clicar(QPushButton* botao) {
    ASSERT_TRUE(botao->isVisible() && botao->isEnabled()) << botao->objectName().toStdString();
    QTest::mouseClick(botao, Qt::LeftButton);
  }

  void Porta(const std::string& texto) { janela_->EditPort->setText(QString::fromStdString(texto)); }

  // Which of Start, EditPort and Stop are enabled.
  std::string Habilitados() const {
    std::string s;
    for (QWidget* w : std::vector<QWidget*>{janela_->ButtonStart, janela_->EditPort, janela_->ButtonStop}) {
      s += w->isEnabled() ? '1' : '0';
    }
    return s;
  }

  class EncerradorProibido : public plataforma::IEncerradorProcessos {
   public:
    int chamadas = 0;
    bool Encerrar(int) override { return ++chamadas, false; }
    void EncerrarProprio(int) override { ++chamadas; }
  };

  RaizTemporaria raiz_;
  std::shared_ptr<CanalGravado> canal_;
  std::shared_ptr<EncerradorProibido> encerrador_ = std::make_shared<EncerradorProibido>();
  std::unique_ptr<Tform_principal> janela_;
  std::vector<std::string> urls_;
  const std::string livre_ = std::to_string(PortaLivre());
};

constexpr const char* kParado = "110";
constexpr const char* kServindo = "001";

TEST_F(JanelaPrincipalTeste, JanelaComSeusControlesETextos) {
  Tform_principal& janela = Abrir();
  EXPECT_EQ(janela.windowTitle().toStdString(), "Start");
  EXPECT_EQ(janela.size(), QSize(399, 235));
  EXPECT_EQ(janela.Label1->text().toStdString(), "Port");
  EXPECT_EQ(janela.EditPort->text().toStdString(), "7080");
  EXPECT_EQ(janela.ButtonStart->text().toStdString(), "Start");
  EXPECT_EQ(janela.ButtonStop->text().toStdString(), "Stop");
  EXPECT_EQ(janela.ButtonOpenBrowser->text().toStdString(), "Open Browser");
  EXPECT_EQ(Habilitados(), kParado);
  EXPECT_TRUE(janela.ButtonOpenBrowser->isEnabled());
  EXPECT_EQ(janela.Servidor(), nullptr);
}

// Served in this process: a terminal's call answered, a restart asked for by a call ignored,
// no management step; Stop frees the port, and Start binds it again.
TEST_F(JanelaPrincipalTeste, ServeNaPortaDigitadaEParaFechandoAPorta) {
  if (!ComBanco()) GTEST_SKIP() << "no test database (tools/test)";
  RegistrarOperacao("TESTE_FATAL_JANELA_PRINCIPAL",
                    [](TVorzoBusiness&, std::string_view) -> std::string { throw ErroFatal("estado perdido"); });
  Tform_principal& janela = Abrir();
  const int porta = std::stoi(livre_);
  Porta(livre_);
  for (int vez = 1; vez <= 2; ++vez) {
    SCOPED_TRACE(vez);
    Clicar(janela.ButtonStart);
    ASSERT_NE(janela.Servidor(), nullptr) << (canal_->vistas.empty() ? "" : canal_->vistas.back());
    EXPECT_EQ(janela.Servidor()->Porta(), porta);
    EXPECT_EQ(Habilitados(), kServindo);
    const RespostaWebchamada r = ChamarWebchamada(porta, "PING", "{}", kToken);
    EXPECT_EQ(r.retorno.value_or("<" + std::to_string(r.status) + "> " + r.corpo), kPing);
    Clicar(janela.ButtonStop);
    EXPECT_EQ(janela.Servidor(), nullptr);
    EXPECT_FALSE(PortaAceita(porta));
    EXPECT_EQ(Habilitados(), kParado);
  }

  Clicar(janela.ButtonStart);
  const RespostaWebchamada fatal = ChamarWebchamada(porta, "TESTE_FATAL_JANELA_PRINCIPAL", "{}", kToken);
  EXPECT_TRUE(Contem(fatal.corpo, kMensagemReinicio)) << fatal.corpo;
  EXPECT_EQ(ChamarWebchamada(porta, "PING", "{}", kToken).retorno.value_or(""), kPing);
  EXPECT_EQ(encerrador_->chamadas, 0);
  EXPECT_EQ(SistemaGerenciamentoExistente(), nullptr);
  const std::string log = LerLog();
  EXPECT_TRUE(Contem(log, "Tform_principal - servidor de teste: reinicio pedido (ErroFatal) e ignorado")) << log;
  EXPECT_EQ(canal_->vistas, std::vector<std::string>{});
}

// What EditPort may hold: only a decimal port the server binds as shown. Every refused text
// leaves the server stopped with a box naming it, from Start and from Open Browser alike.
TEST_F(JanelaPrincipalTeste, PortaSoDeUmA65535) {
  struct Caso {
    std::string texto;
    std::optional<int> porta;
  };
  const std::vector<Caso> casos = {
      {"7080", 7080},   {"1", 1},          {"65535", 65535},      {"07080", 7080},
      {"abc", {}},      {"0", {}},         {"70800", {}},         {"", {}},
      {"65536", {}},    {"-1", {}},        {"+80", {}},           {" 7080", {}},
      {"7080 ", {}},    {"80a", {}},       {"0x50", {}},          {"99999999999", {}},
  };
  Tform_principal& janela = Abrir();
  for (const Caso& c : casos) {
    SCOPED_TRACE("\"" + c.texto + "\"");
    EXPECT_EQ(janelas::PortaDoTexto(c.texto), c.porta);
    if (c.porta) continue;
    for (QPushButton* botao : {janela.ButtonStart, janela.ButtonOpenBrowser}) {
      canal_->vistas.clear();
      Porta(c.texto);
      Clicar(botao);
      EXPECT_EQ(janela.Servidor(), nullptr);
      EXPECT_EQ(canal_->vistas, std::vector<std::string>{"erro|Porta inválida: " + c.texto});
      EXPECT_EQ(Habilitados(), kParado);
    }
  }
  EXPECT_EQ(urls_, std::vector<std::string>{});
}

// Another server on the port: the box with the cause, nothing served by the window, and the other
// server still answering its own calls.
TEST_F(JanelaPrincipalTeste, PortaOcupadaRecusadaEOOutroContinua) {
  TConfiguracaoServidorWeb outra;
  outra.porta = std::stoi(livre_);
  TServidorWeb outro(outra, [](const soap::TChamadaWebchamada&) { return std::string("{\"RET\":0,\"OUTRO\":1}"); });
  outro.Iniciar();
  Tform_principal& janela = Abrir();
  Porta(livre_);
  Clicar(janela.ButtonStart);
  EXPECT_EQ(janela.Servidor(), nullptr);
  ASSERT_EQ(canal_->vistas.size(), 1u);
  const std::string prefixo = "erro|Falha ao iniciar servidor na porta " + livre_ + ": ";
  EXPECT_EQ(canal_->vistas[0].rfind(prefixo, 0), 0u) << canal_->vistas[0];
  EXPECT_GT(canal_->vistas[0].size(), prefixo.size() + 4) << "the cause is missing";
  EXPECT_EQ(Habilitados(), kParado);
  EXPECT_EQ(ChamarWebchamada(outra.porta, "PING", "{}", kToken).retorno.value_or(""), "{\"RET\":0,\"OUTRO\":1}");
}

TEST_F(JanelaPrincipalTeste, AbrirNavegadorDuasVezesUmServidor) {
  if (!ComBanco()) GTEST_SKIP() << "no test database (tools/test)";
  Tform_principal& janela = Abrir();
  Porta(livre_);
  Clicar(janela.ButtonOpenBrowser);
  TServidorWeb* primeiro = janela.Servidor();
  ASSERT_NE(primeiro, nullptr) << (canal_->vistas.empty() ? "" : canal_->vistas.back());
  EXPECT_EQ(Habilitados(), kServindo);
  Clicar(janela.ButtonOpenBrowser);
  EXPECT_EQ(janela.Servidor(), primeiro);
  const std::string url = "http://localhost:" + livre_;
  EXPECT_EQ(urls_, (std::vector<std::string>{url, url}));
  EXPECT_EQ(ChamarWebchamada(std::stoi(livre_), "PING", "{}", kToken).retorno.value_or(""), kPing);
  EXPECT_EQ(canal_->vistas, std::vector<std::string>{});
}

TEST_F(JanelaPrincipalTeste, CapturasParadaEServindo) {
  Tform_principal& janela = Abrir();
  struct Caso {
    const char* arquivo;
    const char* habilitados;
  } casos[] = {{"form_principal_parado", kParado}, {"form_principal_servindo", kServindo}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    if (std::string(c.habilitados) == kServindo) {
      Porta(livre_);
      Clicar(janela.ButtonStart);
    }
    ASSERT_EQ(Habilitados(), c.habilitados) << (canal_->vistas.empty() ? "" : canal_->vistas.back());
    const Captura cap = CapturarJanela(janela, c.arquivo, QSize(399, 235));
    std::string falhas;
    for (const std::string& f : cap.falhas) falhas += f + "\n";
    EXPECT_TRUE(cap.falhas.empty()) << falhas;
    EXPECT_TRUE(fs::exists(cap.arquivo));
  }
}

}  // namespace
}  // namespace vorzo::teste
