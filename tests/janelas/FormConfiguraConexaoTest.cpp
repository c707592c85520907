#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Ini.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "CanalGravado.hpp"
#include "Captura.hpp"
#include "Modal.hpp"
#include "janelas/CriaBanco.hpp"
#include "janelas/FormConfiguraConexao.hpp"
#include "platform/Caminhos.hpp"
#include "support/BancoTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using janelas::Tform_configura_conexao;

constexpr const char* kSucesso = "Banco de Dados criado com sucesso!";
constexpr const char* kInesperado = "Ocorreu algo inesperado. Favor verificar os arquivos para configuração.";
constexpr const char* kInvalido = "Nome de banco inválido: use letras minúsculas, números e _.";
constexpr const char* kSenha = "s3nha-do-banco";

template <class W>
W* Controle(QWidget& janela, const char* nome) {
  W* w = janela.findChild<W*>(nome);
  if (!w) ADD_FAILURE() << "no control " << nome;
  return w;
}

std::vector<std::string> Itens(QComboBox* combo) {
  std::vector<std::string> itens;
  for (int i = 0; i < combo->count(); ++i) itens.push_back(combo->itemText(i).toStdString());
  return itens;
}

class ConexaoJanelaTeste : public TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    canal_ = std::make_shared<CanalGravado>();
    DefinirCanalMensagens(canal_);
    servidor_ = *ParametrosBancoDeTeste();
    arquivo_ = raiz_.caminho() / "Conf" / "PDVService.ini";
  }
  void TearDown() override {
    janela_.reset();
    if (!criados_.empty()) {
      TParametrosConexao p = servidor_;
      p.base = "postgres";
      auto c = TConexao::Conectar(p);
      for (const std::string& nome : criados_) c->Executar("DROP DATABASE IF EXISTS " + c->Identificador(nome));
    }
    TesteComBanco::TearDown();
  }

  // The settings file the window edits; the attempts do not wait between them.
  void GravarIni(const std::string& nomeBase, const std::string& porta = "") {
    GravarArquivo(arquivo_, "[BANCO DE DADOS]\r\nIP=" + servidor_.servidor + "\r\nPORTA=" +
                                (porta.empty() ? servidor_.porta : porta) + "\r\nNOME_BASE=" + nomeBase +
                                "\r\nUSUARIO=" + servidor_.usuario + "\r\nSENHA=" + kSenha +
                                "\r\nESPERA_TENTATIVAS_MS=0\r\n");
  }

  Tform_configura_conexao& Abrir(bool configurador = false, std::chrono::milliseconds limite = 10s) {
    janela_ = std::make_unique<Tform_configura_conexao>(nullptr, configurador, arquivo_,
                                                        [this] {
                                                          ++encerramentos_;
                                                          visivelAoEncerrar_ = janela_->isVisible();
                                                        },
                                                        limite);
    janela_->show();
    return *janela_;
  }

  void Clicar(const char* nome) {
    QWidget* w = janela_->findChild<QWidget*>(nome);
    ASSERT_NE(w, nullptr) << nome;
    ASSERT_TRUE(w->isVisible() && w->isEnabled()) << nome;
    QTest::mouseClick(w, Qt::LeftButton);
  }

  // A name no other run of the tests uses, remembered to be dropped.
  std::string NomeUnico(const std::string& rotulo) {
    std::string nome = "vorzo_janela_" + rotulo + "_" + std::to_string(::getpid());
    criados_.push_back(nome);
    return nome;
  }

  bool BancoExiste(const std::string& nome) {
    return Banco().ExecutarComParametros("SELECT 1 FROM pg_database WHERE datname = $1", {nome}).Linhas() == 1;
  }

  // The fake installation script: records its arguments, environment password and command line.
  void GravarScript(const std::string& fim) {
    const fs::path script = janelas::CaminhoCriaBanco();
    fs::create_directories(script.parent_path());
    GravarArquivo(script, "#!/bin/sh\n"
                          "printf '[%s]\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$PGPASSWORD\" > '" +
                              (raiz_.caminho() / "argumentos").string() +
                              "'\n"
                              "tr '\\0' '\\n' < /proc/$$/cmdline > '" +
                              (raiz_.caminho() / "cmdline").string() +
                              "'\n"
                              "echo saida do script; echo erro do script >&2\n" +
                              fim + "\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  std::string Argumentos() const { return LerArquivoInteiro(raiz_.caminho() / "argumentos"); }
  std::string LinhaDeComando() const { return LerArquivoInteiro(raiz_.caminho() / "cmdline"); }

  RaizTemporaria raiz_;
  std::shared_ptr<CanalGravado> canal_;
  TParametrosConexao servidor_;
  fs::path arquivo_;
  std::unique_ptr<Tform_configura_conexao> janela_;
  std::vector<std::string> criados_;
  int encerramentos_ = 0;
  bool visivelAoEncerrar_ = true;
};

TEST_F(ConexaoJanelaTeste, SemArquivoMostraOPadraoEOsControles) {
  Tform_configura_conexao& janela = Abrir();
  EXPECT_EQ(janela.size(), QSize(419, 128));
  EXPECT_FALSE(janela.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(janela.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(janela.isModal());
  EXPECT_EQ(Controle<QLineEdit>(janela, "edtIp")->text(), "localhost");
  EXPECT_EQ(Controle<QLineEdit>(janela, "edtPorta")->text(), "5432");

  struct Caso {
    const char* nome;
    const char* texto;
    bool visivel;
  } casos[] = {
      {"lbl8", "Configurações Conexão Banco de Dados", true}, {"lblIp", "Ip", true},
      {"lblPorta", "Porta", true},                           {"btnConectar", "Conectar", true},
      {"lblNomeBanco", "Nome Banco", false},                 {"btnNovoBanco", "Novo banco", false},
      {"btnGravar", "Salvar", false},
  };
  for (const Caso& c : casos) {
    QWidget* w = Controle<QWidget>(janela, c.nome);
    if (!w) continue;
    QString texto;
    if (auto* l = qobject_cast<QLabel*>(w)) texto = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texto = b->text();
    EXPECT_EQ(texto.toStdString(), c.texto) << c.nome;
    EXPECT_EQ(w->isVisible(), c.visivel) << c.nome;
  }
  EXPECT_FALSE(Controle<QComboBox>(janela, "cbbNomeBanco")->isVisible());
  auto* bancos = janela.findChild<QStandardItemModel*>("cdsBancos");
  ASSERT_NE(bancos, nullptr);
  EXPECT_EQ(bancos->rowCount(), 0);
  EXPECT_EQ(bancos->headerData(0, Qt::Horizontal).toString().toStdString(), "Nome Banco");
}

TEST_F(ConexaoJanelaTeste, ConectarListaOsBancosSemModelosNemPostgres) {
  GravarIni(servidor_.base);
  Tform_configura_conexao& janela = Abrir();
  // Other suites create and drop databases on the same server meanwhile: a name that was there
  // both before and after the click must be listed, and nothing that was in neither.
  auto bancos = [this] {
    std::set<std::string> nomes;
    const TResultado r = Banco().Executar("SELECT datname FROM pg_database WHERE NOT datistemplate");
    for (int i = 0; i < r.Linhas(); ++i) nomes.emplace(r.Texto(i, 0));
    nomes.erase("postgres");
    return nomes;
  };
  const std::set<std::string> antes = bancos();
  Clicar("btnConectar");
  const std::set<std::string> depois = bancos();

  auto* combo = Controle<QComboBox>(janela, "cbbNomeBanco");
  ASSERT_NE(combo, nullptr);
  const std::vector<std::string> itens = Itens(combo);
  EXPECT_TRUE(std::is_sorted(itens.begin(), itens.end()));
  for (const std::string& nome : antes) {
    if (depois.count(nome)) {
      EXPECT_EQ(std::count(itens.begin(), itens.end(), nome), 1) << nome;
    }
  }
  for (const std::string& nome : itens) EXPECT_TRUE(antes.count(nome) || depois.count(nome)) << nome;
  for (const char* fora : {"postgres", "template0", "template1"}) {
    EXPECT_EQ(std::count(itens.begin(), itens.end(), fora), 0) << fora;
  }
  EXPECT_EQ(combo->currentText().toStdString(), servidor_.base);

  for (const char* nome : {"lblNomeBanco", "cbbNomeBanco", "btnNovoBanco", "btnGravar"})
    EXPECT_TRUE(Controle<QWidget>(janela, nome)->isVisible()) << nome;
  for (const char* nome : {"edtIp", "edtPorta", "btnConectar"})
    EXPECT_FALSE(Controle<QWidget>(janela, nome)->isEnabled()) << nome;
  EXPECT_TRUE(Controle<QWidget>(janela, "btnGravar")->isEnabled());
  EXPECT_NE(LerLog().find(" - getConexao2"), std::string::npos);
}

TEST_F(ConexaoJanelaTeste, SalvarSoComUmBancoEscolhido) {
  GravarIni("");  // an empty NOME_BASE: nothing chosen
  Tform_configura_conexao& janela = Abrir();
  Clicar("btnConectar");
  auto* combo = Controle<QComboBox>(janela, "cbbNomeBanco");
  auto* salvar = Controle<QPushButton>(janela, "btnGravar");
  ASSERT_TRUE(combo && salvar);
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_TRUE(combo->currentText().isEmpty());
  EXPECT_TRUE(salvar->isVisible());
  EXPECT_FALSE(salvar->isEnabled());
  combo->setCurrentIndex(combo->findText(QString::fromStdString(servidor_.base)));
  EXPECT_TRUE(salvar->isEnabled());
  combo->setCurrentIndex(-1);
  EXPECT_FALSE(salvar->isEnabled());
  EXPECT_EQ(encerramentos_, 0);
}

TEST_F(ConexaoJanelaTeste, PortaFechadaDeixaEditarEEscondeOsBancos) {
  PortaFechada porta;
  GravarIni(servidor_.base, porta.Porta());
  Tform_configura_conexao& janela = Abrir();
  Clicar("btnConectar");
  for (const char* nome : {"lblNomeBanco", "cbbNomeBanco", "btnNovoBanco", "btnGravar"})
    EXPECT_FALSE(Controle<QWidget>(janela, nome)->isVisible()) << nome;
  for (const char* nome : {"edtIp", "edtPorta", "btnConectar"})
    EXPECT_TRUE(Controle<QWidget>(janela, nome)->isEnabled()) << nome;
  const std::string log = LerLog();
  EXPECT_NE(log.find("Tentativa 10/10"), std::string::npos);
  EXPECT_NE(log.find("Falha ao conectar apos 10 tentativas"), std::string::npos);
}

TEST_F(ConexaoJanelaTeste, AsTentativasNaoParamAJanela) {
  PortaFechada porta;
  GravarArquivo(arquivo_, "[BANCO DE DADOS]\r\nIP=127.0.0.1\r\nPORTA=" + porta.Porta() +
                              "\r\nESPERA_TENTATIVAS_MS=100\r\n");
  Abrir();
  int tiques = 0;
  QTimer relogio;
  QObject::connect(&relogio, &QTimer::timeout, [&] { ++tiques; });
  relogio.start(20);
  const auto inicio = std::chrono::steady_clock::now();
  Clicar("btnConectar");
  const auto duracao = std::chrono::steady_clock::now() - inicio;
  // Nine pauses of the file's 100 ms, not the default 3 s.
  EXPECT_GE(duracao, 850ms);
  EXPECT_LT(duracao, 10s);
  // The window's thread kept running its timers all along.
  EXPECT_GE(tiques, 15);
}

TEST_F(ConexaoJanelaTeste, CapturasComOLeiauteInteiro) {
  GravarIni(servidor_.base);
  Tform_configura_conexao& janela = Abrir();
  auto juntar = [](const std::vector<std::string>& falhas) {
    std::string s;
    for (const auto& f : falhas) s += f + "\n";
    return s;
  };
  const Captura antes = CapturarJanela(janela, "conexao_nao_conectada", QSize(419, 128));
  EXPECT_TRUE(antes.falhas.empty()) << juntar(antes.falhas);
  EXPECT_TRUE(fs::exists(antes.arquivo));
  Clicar("btnConectar");
  ASSERT_TRUE(Controle<QWidget>(janela, "cbbNomeBanco")->isVisible());
  const Captura depois = CapturarJanela(janela, "conexao_conectada", QSize(419, 128));
  EXPECT_TRUE(depois.falhas.empty()) << juntar(depois.falhas);
  EXPECT_TRUE(fs::exists(depois.arquivo));
  EXPECT_NE(antes.imagem, depois.imagem);
}

TEST(NomeBancoValido, Regra) {
  struct Caso {
    std::string nome;
    bool valido;
  } casos[] = {
      {"posto", true},          {"_a1", true},          {std::string(60, 'a'), true}, {std::string(61, 'a'), false},
      {"", false},              {"Posto", false},       {"1posto", false},            {"pos'to", false},
      {"pos;to", false},        {"pos-to", false},      {"pos to", false},            {"posto\n", false},
      {"cão", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(janelas::NomeBancoValido(c.nome), c.valido) << c.nome;
}

TEST_F(ConexaoJanelaTeste, NovoBancoPorNome) {
  GravarScript("exit 0");
  struct Caso {
    const char* rotulo;
    std::string nome;  // empty: a unique new name
    std::vector<std::string> vistas;
    bool script;
  };
  const std::string invalido = std::string("aviso|") + kInvalido;
  const std::string pergunta = "digitar|Digite o nome do banco :";
  std::vector<Caso> casos = {
      {"valido", "", {pergunta, std::string("aviso|") + kSucesso}, true},
      {"maiusculas", "NovoBanco", {pergunta, invalido, pergunta}, false},
      {"digito_primeiro", "1banco", {pergunta, invalido, pergunta}, false},
      {"64_caracteres", std::string(64, 'b'), {pergunta, invalido, pergunta}, false},
      {"aspas", "ban'co", {pergunta, invalido, pergunta}, false},
      {"ponto_e_virgula", "a;drop", {pergunta, invalido, pergunta}, false},
      {"listado", servidor_.base, {pergunta, "aviso|O banco " + servidor_.base + " já existe, favor inserir outro.", pergunta}, false},
  };
  for (Caso& c : casos) {
    SCOPED_TRACE(c.rotulo);
    std::error_code ec;
    fs::remove(raiz_.caminho() / "argumentos", ec);
    const bool novo = c.nome.empty();
    if (novo) c.nome = NomeUnico(c.rotulo);
    GravarIni(servidor_.base);
    Tform_configura_conexao& janela = Abrir();
    Clicar("btnConectar");
    canal_->vistas.clear();
    canal_->respostas = {c.nome};
    Clicar("btnNovoBanco");
    EXPECT_EQ(canal_->vistas, c.vistas);
    EXPECT_EQ(fs::exists(raiz_.caminho() / "argumentos"), c.script);
    if (novo) {
      EXPECT_TRUE(BancoExiste(c.nome));
      const std::vector<std::string> itens = Itens(Controle<QComboBox>(janela, "cbbNomeBanco"));
      EXPECT_EQ(std::count(itens.begin(), itens.end(), c.nome), 1) << "the list was not refreshed";
    }
  }
  EXPECT_EQ(canal_->titulosDigitar.front(), TituloDaAplicacao());
}

TEST_F(ConexaoJanelaTeste, PostgresRecusadoPeloServidorSemScript) {
  GravarScript("exit 0");
  GravarIni(servidor_.base);
  Abrir();
  Clicar("btnConectar");
  canal_->vistas.clear();
  canal_->respostas = {"postgres", "nao_perguntado"};
  Clicar("btnNovoBanco");
  ASSERT_EQ(canal_->vistas.size(), 2u);
  EXPECT_EQ(canal_->vistas[1].rfind("erro|", 0), 0u) << canal_->vistas[1];
  EXPECT_NE(canal_->vistas[1].find("already exists"), std::string::npos) << canal_->vistas[1];
  EXPECT_FALSE(fs::exists(raiz_.caminho() / "argumentos"));
  EXPECT_EQ(canal_->respostas.size(), 1u);
}

TEST_F(ConexaoJanelaTeste, ScriptDeCriacao) {
  struct Caso {
    const char* rotulo;
    const char* fim;  // nullptr: no script at all
    std::chrono::milliseconds limite;
    bool criado;
    const char* linhaLog;
  } casos[] = {
      {"codigo0", "exit 0", 10s, true, "criabanco.bat - terminou com o codigo 0"},
      {"codigo3", "exit 3", 10s, false, "criabanco.bat - terminou com o codigo 3"},
      {"sinal", "kill -TERM $$", 10s, false, "criabanco.bat - encerrado pelo sinal 15"},
      {"ausente", nullptr, 10s, false, "criabanco.bat - falhou: Nao foi possivel executar"},
      {"limite", "sleep 30", 300ms, false, "nao terminou no tempo esperado"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rotulo);
    std::error_code ec;
    fs::remove(janelas::CaminhoCriaBanco(), ec);
    fs::remove(raiz_.caminho() / "argumentos", ec);
    if (c.fim) GravarScript(c.fim);
    const std::string nome = NomeUnico(c.rotulo);
    GravarIni(servidor_.base);
    Tform_configura_conexao& janela = Abrir(false, c.limite);
    Clicar("btnConectar");
    canal_->vistas.clear();
    canal_->respostas = {nome};
    int tiques = 0;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] { ++tiques; });
    relogio.start(20);
    const auto inicio = std::chrono::steady_clock::now();
    Clicar("btnNovoBanco");
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 8s);
    // The window's thread ran its timers (at its 50 ms pace) while it waited for the script.
    if (c.limite < 1s) {
      EXPECT_GE(tiques, 3);  // frozen, it would tick at most once, after the wait
    }
    ASSERT_EQ(canal_->vistas.size(), 2u);
    EXPECT_EQ(canal_->vistas[1], c.criado ? std::string("aviso|") + kSucesso : std::string("erro|") + kInesperado);
    // The database stays either way; the list shows it only after a success.
    EXPECT_TRUE(BancoExiste(nome));
    const std::vector<std::string> itens = Itens(Controle<QComboBox>(janela, "cbbNomeBanco"));
    EXPECT_EQ(std::count(itens.begin(), itens.end(), nome), c.criado ? 1 : 0);
    const std::string log = LerLog();
    EXPECT_NE(log.find(c.linhaLog), std::string::npos) << log;
    EXPECT_EQ(log.find(kSenha), std::string::npos);
    if (!c.fim) continue;
    EXPECT_EQ(Argumentos(), "[3]\n[]\n[" + servidor_.porta + "]\n[" + nome + "]\n[" + kSenha + "]\n");
    const std::string linha = LinhaDeComando();
    EXPECT_NE(linha.find(nome), std::string::npos) << linha;
    EXPECT_EQ(linha.find(kSenha), std::string::npos) << linha;
    EXPECT_NE(log.find("criabanco.bat - saida: saida do script"), std::string::npos);
    EXPECT_NE(log.find("criabanco.bat - erros: erro do script"), std::string::npos);
  }
}

TEST_F(ConexaoJanelaTeste, SalvarGravaAsTresChavesEMantemORestoDoArquivo) {
  // Windows-1252, CR LF, comments, the password and the token around the three keys.
  const std::string antes = "; configura\xE7\xE3o da esta\xE7\xE3o\r\n"
                            "[BANCO DE DADOS]\r\n"
                            "IP=10.255.255.1\r\n"
                            "PORTA=1\r\n"
                            "NOME_BASE=antiga\r\n"
                            "USUARIO=" + servidor_.usuario + "\r\n"
                            "SENHA=" + kSenha + "\r\n"
                            "ESPERA_TENTATIVAS_MS=0\r\n"
                            "\r\n"
                            "[SEGURANCA]\r\n"
                            "; n\xE3o mostrar\r\n"
                            "TOKEN_ACESSO=t0k3n\r\n";
  GravarArquivo(arquivo_, antes);
  fs::permissions(arquivo_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Tform_configura_conexao& janela = Abrir();
  auto* ip = Controle<QLineEdit>(janela, "edtIp");
  auto* porta = Controle<QLineEdit>(janela, "edtPorta");
  ASSERT_TRUE(ip && porta);
  EXPECT_EQ(ip->text(), "10.255.255.1");
  ip->clear();
  QTest::keyClicks(ip, QString::fromStdString(servidor_.servidor));
  porta->clear();
  QTest::keyClicks(porta, QString::fromStdString(servidor_.porta));
  Clicar("btnConectar");
  auto* combo = Controle<QComboBox>(janela, "cbbNomeBanco");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentIndex(), -1);  // "antiga" is not on the server
  combo->setCurrentIndex(combo->findText(QString::fromStdString(servidor_.base)));
  // The three keys in one pass: no reader ever finds the new server's address with the old base.
  std::vector<std::string> trocas;
  DefinirChamadasGravacaoIni({{}, [&trocas](const char* de, const char* para) {
                                trocas.emplace_back(para);
                                return ::rename(de, para);
                              }});
  Clicar("btnGravar");
  EXPECT_EQ(trocas, std::vector<std::string>{arquivo_.string()});

  std::string depois = antes;
  for (const auto& [de, para] : {std::pair<std::string, std::string>{"IP=10.255.255.1", "IP=" + servidor_.servidor},
                                 {"PORTA=1\r", "PORTA=" + servidor_.porta + "\r"},
                                 {"NOME_BASE=antiga", "NOME_BASE=" + servidor_.base}}) {
    depois.replace(depois.find(de), de.size(), para);
  }
  EXPECT_EQ(LerArquivoInteiro(arquivo_), depois);
  EXPECT_EQ(fs::status(arquivo_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(canal_->vistas, std::vector<std::string>{"aviso|O configurador será fechado.\nFavor abrir novamente."});
  EXPECT_EQ(encerramentos_, 1);
  EXPECT_FALSE(visivelAoEncerrar_);
  EXPECT_EQ(janela.result(), QDialog::Accepted);
}

TEST_F(ConexaoJanelaTeste, ArquivoNovoSoDoDono) {
  Tform_configura_conexao& janela = Abrir();
  auto* ip = Controle<QLineEdit>(janela, "edtIp");
  auto* porta = Controle<QLineEdit>(janela, "edtPorta");
  ASSERT_TRUE(ip && porta);
  ip->setText(QString::fromStdString(servidor_.servidor));
  porta->setText(QString::fromStdString(servidor_.porta));
  Clicar("btnConectar");
  auto* combo = Controle<QComboBox>(janela, "cbbNomeBanco");
  combo->setCurrentIndex(combo->findText(QString::fromStdString(servidor_.base)));
  Clicar("btnGravar");
  ASSERT_TRUE(fs::exists(arquivo_));
  EXPECT_EQ(fs::status(arquivo_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const TIniArquivo ini = TIniArquivo::Abrir(arquivo_);
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "IP"), servidor_.servidor);
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "PORTA"), servidor_.porta);
  EXPECT_EQ(ini.Ler("BANCO DE DADOS", "NOME_BASE"), servidor_.base);
  EXPECT_EQ(encerramentos_, 1);
}

TEST_F(ConexaoJanelaTeste, ArquivoQueNaoSeGravaMantemAJanelaAberta) {
  struct Caso {
    const char* rotulo;
    fs::path arquivo;
  } casos[] = {
      {"pasta que e um arquivo", raiz_.caminho() / "arquivo" / "PDVService.ini"},
      {"arquivo que e uma pasta", raiz_.caminho() / "pasta.ini"},
      // The writer answers false: the new file cannot take the old one's name.
      {"troca impedida", raiz_.caminho() / "Conf" / "PDVService.ini"},
  };
  GravarArquivo(raiz_.caminho() / "arquivo", "x");
  fs::create_directories(raiz_.caminho() / "pasta.ini");
  GravarIni(servidor_.base);
  const std::string ini = LerArquivoInteiro(arquivo_);
  DefinirChamadasGravacaoIni({{}, [](const char*, const char*) {
                                errno = EACCES;
                                return -1;
                              }});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rotulo);
    arquivo_ = c.arquivo;
    canal_->vistas.clear();
    Tform_configura_conexao& janela = Abrir();
    Controle<QLineEdit>(janela, "edtIp")->setText(QString::fromStdString(servidor_.servidor));
    Controle<QLineEdit>(janela, "edtPorta")->setText(QString::fromStdString(servidor_.porta));
    Clicar("btnConectar");
    auto* combo = Controle<QComboBox>(janela, "cbbNomeBanco");
    combo->setCurrentIndex(combo->findText(QString::fromStdString(servidor_.base)));
    Clicar("btnGravar");
    ASSERT_EQ(canal_->vistas.size(), 1u);
    EXPECT_EQ(canal_->vistas[0].rfind("erro|", 0), 0u) << canal_->vistas[0];
    EXPECT_NE(canal_->vistas[0].find(c.arquivo.string()), std::string::npos) << canal_->vistas[0];
    EXPECT_TRUE(janela.isVisible());
    EXPECT_EQ(encerramentos_, 0);
  }
  EXPECT_EQ(LerArquivoInteiro(arquivo_), ini);
}

TEST_F(ConexaoJanelaTeste, ModoConfiguradorAcrescentaATolvani) {
  GravarIni(servidor_.base);
  const std::string ini = LerArquivoInteiro(arquivo_);
  const fs::path tolvani = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Tolvani.ini");
  GravarArquivo(tolvani, "[SINCRONIA]\r\nATIVO=1");  // no line end after the last line
  Tform_configura_conexao& janela = Abrir(true);
  EXPECT_TRUE(janela.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(janela.windowFlags() & Qt::WindowCloseButtonHint);
  Clicar("btnConectar");
  Clicar("btnGravar");
  EXPECT_EQ(LerArquivoInteiro(tolvani), "[SINCRONIA]\r\nATIVO=1\r\nPOSTGRES:" + servidor_.servidor + ":" +
                                            servidor_.porta + ":" + servidor_.base + "\r\n");
  EXPECT_EQ(LerArquivoInteiro(arquivo_), ini);
  EXPECT_TRUE(canal_->vistas.empty());
  EXPECT_EQ(encerramentos_, 0);
  EXPECT_FALSE(janela.isVisible());
  EXPECT_EQ(janela.result(), QDialog::Accepted);
}

TEST_F(ConexaoJanelaTeste, ConexaoQueFalhaAbreAJanelaRegistrada) {
  PortaFechada porta;
  GravarIni(servidor_.base, porta.Porta());
  ASSERT_EQ(ArquivoConfiguracaoBanco(), arquivo_);
  // Without the windowed mode's registration the failure is only logged.
  EXPECT_EQ(UtilsDB::getConexao(true, "getConexao1"), nullptr);

  janelas::RegistrarJanelaConexaoBanco();
  std::string porta_mostrada;
  bool semFechar = true;
  RespostaModal resposta([&](QWidget& caixa) {
    auto* janela = dynamic_cast<Tform_configura_conexao*>(&caixa);
    ASSERT_NE(janela, nullptr);
    porta_mostrada = janela->findChild<QLineEdit*>("edtPorta")->text().toStdString();
    semFechar = !(janela->windowFlags() & Qt::WindowCloseButtonHint);
    janela->done(QDialog::Rejected);
  });
  EXPECT_EQ(UtilsDB::getConexao(true, "getConexao1"), nullptr);
  EXPECT_TRUE(resposta.Respondeu());
  EXPECT_EQ(porta_mostrada, porta.Porta());
  EXPECT_TRUE(semFechar);

  // Off the windows' thread nothing is shown.
  RespostaModal outra([](QWidget& caixa) { static_cast<QDialog&>(caixa).done(QDialog::Rejected); }, 300);
  std::thread linha([] { EXPECT_EQ(UtilsDB::getConexao(true, "getConexao1"), nullptr); });
  linha.join();
  QTest::qWait(400);
  EXPECT_FALSE(outra.Respondeu());
  EXPECT_NE(LerLog().find("a janela de conexao so abre na thread das janelas"), std::string::npos);
}

TEST_F(ConexaoJanelaTeste, EscNaoFechaForaDoModoConfigurador) {
  struct Caso {
    bool configurador;
    bool fechaComEsc;
  } casos[] = {{false, false}, {true, true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.configurador ? "configurador" : "normal");
    Tform_configura_conexao& janela = Abrir(c.configurador);
    QTest::keyClick(&janela, Qt::Key_Escape);
    auto* ip = Controle<QLineEdit>(janela, "edtIp");
    if (janela.isVisible()) QTest::keyClick(ip, Qt::Key_Escape);
    EXPECT_EQ(janela.isVisible(), !c.fechaComEsc);
    janela.close();
    EXPECT_EQ(janela.isVisible(), !c.fechaComEsc);
    EXPECT_EQ(encerramentos_, 0);
  }
}

}  // namespace
}  // namespace vorzo::teste
