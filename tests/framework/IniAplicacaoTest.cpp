#include "framework/IniAplicacao.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Ini.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Erro.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;

// Records every input asked for ("title|prompt|default") and answers from a table by prompt; a
// prompt not in the table gets "?".
class CanalGravado : public ICanalMensagens {
 public:
  std::map<std::string, std::string> respostas;
  std::vector<std::string> pedidos;
  void Mostrar(TipoMensagem, const std::string&, const std::string&) override {}
  bool Confirmar(const std::string&, const std::string&, bool simComoPadrao) override { return simComoPadrao; }
  std::string Digitar(const std::string& titulo, const std::string& subTitulo, const std::string& conteudo) override {
    pedidos.push_back(titulo + "|" + subTitulo + "|" + conteudo);
    auto r = respostas.find(subTitulo);
    return r == respostas.end() ? "?" : r->second;
  }
};

const std::string kPedidoIp = "Configuração|IP do Servidor|localhost";
const std::string kPedidoBase = "Configuração|Nome do banco de dados|database";

// The station root and the executable's folder in temporary folders, and a recording channel.
class IniAplicacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plataforma::DefinirCaminhoExecutavel(exe_.caminho() / "ZelvanoVorzo");
    canal_->respostas = {{"IP do Servidor", "10.1.2.3"}, {"Nome do banco de dados", "posto_centro"}};
    DefinirCanalMensagens(canal_);
  }

  fs::path Conf() const { return raiz_.caminho() / "Conf"; }
  fs::path Servico() const { return Conf() / "PDVService.ini"; }
  std::optional<std::string> Chave(const fs::path& arquivo, const std::string& secao, const std::string& chave) {
    return LerChaveIni(TIniArquivo::Abrir(arquivo), secao, chave);
  }
  // A TIniAplicacao on that file and section without its constructor's own first run.
  TIniAplicacao Sobre(const fs::path& arquivo, const std::string& secao = "BANCO DE DADOS") {
    fs::create_directories(Conf());
    teste::GravarArquivo(Servico(), "[BANCO DE DADOS]\nIP=a\nNOME_BASE=b\nUSUARIO=c\n");
    TIniAplicacao ini("Teste");
    ini.ArquivoIni(arquivo.string());
    ini.ConexaoDados(secao);
    canal_->pedidos.clear();
    return ini;
  }

  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria exe_;
  std::shared_ptr<CanalGravado> canal_ = std::make_shared<CanalGravado>();
};

TEST_F(IniAplicacaoTest, PrimeiraExecucaoPerguntaEGravaAsChavesQueFaltam) {
  struct Caso {
    const char* nome;
    std::optional<std::string> antes;  // nullopt: no file
    std::vector<std::string> pedidos;
    std::string ip, base, usuario;  // afterwards
  };
  const std::vector<Caso> casos = {
      {"sem arquivo", std::nullopt, {kPedidoIp, kPedidoBase}, "10.1.2.3", "posto_centro", "postgres"},
      {"secao vazia", "[BANCO DE DADOS]\n", {kPedidoIp, kPedidoBase}, "10.1.2.3", "posto_centro", "postgres"},
      {"chaves em outra secao", "[OUTRA]\nIP=x\nNOME_BASE=y\nUSUARIO=z\n", {kPedidoIp, kPedidoBase}, "10.1.2.3",
       "posto_centro", "postgres"},
      {"so falta o usuario", "[BANCO DE DADOS]\nIP=srv\nNOME_BASE=estacao\n", {}, "srv", "estacao", "postgres"},
      {"so falta a base", "[BANCO DE DADOS]\nIP=srv\nUSUARIO=caixa\n", {kPedidoBase}, "srv", "posto_centro", "caixa"},
      // A key that is there, even empty or in other letters, is not asked for again.
      {"ip vazio", "[BANCO DE DADOS]\nIP=\nNOME_BASE=e\nUSUARIO=u\n", {}, "", "e", "u"},
      {"chaves minusculas", "[banco de dados]\nip=s\nnome_base=e\nusuario=u\n", {}, "s", "e", "u"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Conf());
    if (c.antes) {
      fs::create_directories(Conf());
      teste::GravarArquivo(Servico(), *c.antes);
    }
    canal_->pedidos.clear();
    const TIniAplicacao ini;
    EXPECT_EQ(ini.ArquivoIni(), Servico().string());
    EXPECT_EQ(ini.ConexaoDados(), "BANCO DE DADOS");
    EXPECT_EQ(canal_->pedidos, c.pedidos);
    EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "IP"), c.ip);
    EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "NOME_BASE"), c.base);
    EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "USUARIO"), c.usuario);
    // The installer sets the password; this class never does, under either name.
    EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "PASSWORD"), std::nullopt);
    EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "SENHA"), std::nullopt);
  }
  // A new file holds connection settings: its owner's alone.
  fs::remove_all(Conf());
  const TIniAplicacao novo;
  EXPECT_EQ(fs::status(Servico()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IniAplicacaoTest, NadaPerguntadoNemGravadoQuandoTudoEstaLa) {
  fs::create_directories(Conf());
  const std::string bytes = "; estacao\r\n[BANCO DE DADOS]\r\nIP=srv\r\nNOME_BASE=e\r\nUSUARIO=u\r\n";
  teste::GravarArquivo(Servico(), bytes);
  const fs::file_time_type antes = fs::last_write_time(Servico());
  const TIniAplicacao ini;
  EXPECT_TRUE(canal_->pedidos.empty());
  EXPECT_EQ(teste::LerArquivoInteiro(Servico()), bytes);
  EXPECT_EQ(fs::last_write_time(Servico()), antes);
}

TEST_F(IniAplicacaoTest, GravarMantemOutrasChavesCodificacaoEModo) {
  fs::create_directories(Conf());
  // Windows-1252 with CR LF, as the installer on Windows writes it.
  const std::string senha = "SENHA=segr\xE9" "do\r\n";
  const std::string pdv = "[CONFIGURA\xC7\xC3O]\r\nPDV=7\r\n";
  teste::GravarArquivo(Servico(), "[BANCO DE DADOS]\r\n" + senha + pdv);
  fs::permissions(Servico(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const TIniAplicacao ini;
  ini.GravaIniString("SERVIDOR_WEB", "ENDERECO", "127.0.0.1");
  ini.GravaIniInteger("SERVIDOR_WEB", "PORTA", -3);

  const std::string depois = teste::LerArquivoInteiro(Servico());
  EXPECT_NE(depois.find(senha), std::string::npos) << depois;
  EXPECT_NE(depois.find(pdv), std::string::npos) << depois;
  EXPECT_EQ(LerBytesIni(depois).codificacao, CodificacaoIni::Windows1252);
  EXPECT_EQ(fs::status(Servico()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(ini.LeIniString("BANCO DE DADOS", "SENHA", ""), "segr\xC3\xA9" "do");
  EXPECT_EQ(ini.LeIniString("BANCO DE DADOS", "IP", ""), "10.1.2.3");
  EXPECT_EQ(ini.LeIniString("SERVIDOR_WEB", "ENDERECO", ""), "127.0.0.1");
  EXPECT_EQ(ini.LeIniInteger("SERVIDOR_WEB", "PORTA", 0), -3);
  EXPECT_EQ(ini.LeIniString("CONFIGURAÇÃO", "PDV", ""), "7");
}

TEST_F(IniAplicacaoTest, LeiturasPelasRegrasDoPdv) {
  const TIniAplicacao ini = Sobre(Conf() / "Outro.ini");
  teste::GravarArquivo(Conf() / "Outro.ini",
                       "[GERAL]\nB1=true\nB2=True\nB3= True \nB4=1\nB5=TRUE\n"
                       "N1=42\nN2=abc\nN3= 7 \nN4=4,5\nN5=99999999999\nN6=-12\n"
                       "T1=\"entre aspas\"\nT2=  com brancos  \n");
  struct CasoBooleano {
    const char* chave;
    const char* padrao;
    bool esperado;
  };
  for (const CasoBooleano& c : std::vector<CasoBooleano>{{"B1", "True", false},
                                                         {"B2", "", true},
                                                         {"B3", "", true},
                                                         {"B4", "", false},
                                                         {"B5", "", false},
                                                         {"FALTA", "True", true},
                                                         {"FALTA", "true", false},
                                                         {"FALTA", "", false}}) {
    EXPECT_EQ(ini.LeIniBoolean("GERAL", c.chave, c.padrao), c.esperado) << c.chave << " " << c.padrao;
  }
  struct CasoInteiro {
    const char* chave;
    int esperado;
  };
  for (const CasoInteiro& c : std::vector<CasoInteiro>{
           {"N1", 42}, {"N2", -1}, {"N3", 7}, {"N4", -1}, {"N5", -1}, {"N6", -12}, {"FALTA", -1}}) {
    EXPECT_EQ(ini.LeIniInteger("GERAL", c.chave, -1), c.esperado) << c.chave;
  }
  EXPECT_EQ(ini.LeIniString("GERAL", "T1", ""), "entre aspas");
  EXPECT_EQ(ini.LeIniString("GERAL", "T2", ""), "com brancos");
  EXPECT_EQ(ini.LeIniString("geral", "t1", ""), "entre aspas");
  EXPECT_EQ(ini.LeIniString("GERAL", "FALTA", "padrao"), "padrao");
  EXPECT_EQ(ini.LeIniString("OUTRA", "T1", "padrao"), "padrao");
  // Each read opens the file: a change made by someone else is seen at the next call.
  teste::GravarArquivo(Conf() / "Outro.ini", "[GERAL]\nN1=43\n");
  EXPECT_EQ(ini.LeIniInteger("GERAL", "N1", 0), 43);
  fs::remove(Conf() / "Outro.ini");
  EXPECT_EQ(ini.LeIniString("GERAL", "N1", "sem arquivo"), "sem arquivo");
}

TEST_F(IniAplicacaoTest, ArquivoRecusadoNaoPergunta) {
  const fs::path recusado = Conf() / "Recusado.ini";
  TIniAplicacao ini = Sobre(recusado);
  const std::string bytes = std::string("[BANCO DE DADOS]\nIP=a\0b\n", 24);
  teste::GravarArquivo(recusado, bytes);
  EXPECT_THROW(ini.InicializaArquivoIni(), Erro);
  EXPECT_TRUE(canal_->pedidos.empty()) << "an answer the file could not take would be lost";
  EXPECT_THROW(ini.GravaIniString("BANCO DE DADOS", "USUARIO", "u"), Erro);
  EXPECT_EQ(teste::LerArquivoInteiro(recusado), bytes);
}

TEST_F(IniAplicacaoTest, SemJanelaOCanalDoLogRespondeOPadrao) {
  DefinirCanalMensagens(nullptr);
  const TIniAplicacao ini;
  EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "IP"), "localhost");
  EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "NOME_BASE"), "database");
  EXPECT_EQ(Chave(Servico(), "BANCO DE DADOS", "USUARIO"), "postgres");
}

TEST_F(IniAplicacaoTest, EscolhaDoArquivo) {
  struct Caso {
    const char* nome;
    std::string titulo;
    bool iniDoExecutavel;  // Conf/ZelvanoVorzo.ini beside the executable
    bool pdvIni;           // <root>/Conf/Pdv.ini, the POS program's file
    std::string arquivo;   // under the root, or "exe" for the executable's own
    std::string secao;
  };
  const std::vector<Caso> casos = {
      {"servico", "Zelvano Vorzo", false, false, "PDVService.ini", "BANCO DE DADOS"},
      {"servico com ini proprio", "Zelvano Vorzo", true, true, "exe", "BANCO DE DADOS"},
      {"pdv com Pdv.ini", "MirteloPDV", true, true, "Pdv.ini", "CONEXAO_SERVIDOR"},
      {"pdv sem Pdv.ini", "MirteloPDV", true, false, "Conexao.ini", "CONEXAO_SERVIDOR"},
      {"titulo em outra caixa", "mirtelopdv", false, true, "PDVService.ini", "BANCO DE DADOS"},
  };
  const fs::path proprio = exe_.caminho() / "Conf" / "ZelvanoVorzo.ini";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Conf());
    fs::remove_all(exe_.caminho() / "Conf");
    if (c.iniDoExecutavel) teste::GravarArquivo(proprio, "");
    if (c.pdvIni) teste::GravarArquivo(Conf() / "Pdv.ini", "[CONFIGURAÇÃO]\nPDV=1\n");
    canal_->pedidos.clear();
    const TIniAplicacao ini(c.titulo);
    const fs::path esperado = c.arquivo == "exe" ? proprio : Conf() / c.arquivo;
    EXPECT_EQ(ini.ArquivoIni(), esperado.string());
    EXPECT_EQ(ini.ConexaoDados(), c.secao);
    EXPECT_TRUE(fs::is_directory(Conf()));
    // The first run wrote its answers into that file and section.
    EXPECT_EQ(Chave(esperado, c.secao, "IP"), "10.1.2.3");
    EXPECT_EQ(Chave(esperado, c.secao, "USUARIO"), "postgres");
    // The POS program's own keys in its file stay.
    if (c.pdvIni) {
      EXPECT_EQ(Chave(Conf() / "Pdv.ini", "CONFIGURAÇÃO", "PDV"), "1");
    }
  }
}

}  // namespace
}  // namespace vorzo
