// No secret in what the service writes: one run of the real executable (a copy of its own under a
// temporary root, so that its restart policy touches nothing but it) with the management step on,
// every operation of the dispatcher called, failing calls included, a sale with its NFC-e, a pump
// preset, the device report and the update check against loopback fakes, and a replay run under
// a tracer (the service's debugger mode, which writes its debug copies); then every file under the
// run's folders (zip archives opened), every table of the station's schema and the scripts'
// registry, the database server's log, every answer and what the service sent to the fakes (each
// request with its route and headers) are searched for each configured secret, as written,
// JSON-escaped and XML-escaped, and for the company's certificate and its private key as bytes,
// Base64 and PEM. Only the places where the test configured a secret are left out.
#include <gtest/gtest.h>
#include <unistd.h>
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "forecourt/Concentrador.hpp"
#include "framework/Base64.hpp"
#include "framework/Texto.hpp"
#include "records/Cliente.hpp"
#include "support/BancoTeste.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/EsquemaTeste.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/NuvemFalsa.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServidorHttpLocal.hpp"
#include "support/ServicoVendasTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
namespace e = teste::estacao;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* kCpfVendedor = "529.982.247-25";
constexpr const char* kCnpjCliente = "11.444.777/0001-61";
// The employee's password carries a quote, so that its JSON-escaped form differs from it, and
// the characters XML escapes.
constexpr const char* kSenhaFuncionario = "Senha\"Ana&<SEGREDO>-7731";
constexpr const char* kCofreFuncionario = "COFRE-SEGREDO-4410";
constexpr const char* kSenhaBanco = "PG-SEGREDO-3391";
constexpr const char* kCsrt = teste::kCsrtVendas;
constexpr const char* kRefreshNuvem = "RT-SEGREDO-NUVEM-5150";
constexpr const char* kAccessNuvem = "AT-SEGREDO-NUVEM-6160";
constexpr const char* kRotaDispositivo = "/MIRTELO_PDV/REGISTRO_SISTEMA_DISPOSITIVO";
constexpr const char* kTag = "TAGFRENTISTA0001";
// The queued writer's rotation size (the writer's default; no setting changes it).
constexpr std::size_t kLimiteLog = 10485760;
// Room left in the filled log for the service's first lines: less than a run writes.
constexpr std::size_t kFolgaLog = 64 * 1024;

using teste::Contem;

// ---- The scanner ----

struct Segredo {
  std::string nome;
  std::string valor;
  // Bytes, not text (a DER structure): searched as they are and as hexadecimal digits (how a
  // bytea column reads as text), never escaped.
  bool binario = false;
};

struct Achado {
  std::string onde;
  std::size_t posicao;
  std::string segredo;
  std::string contexto;
};

// A secret in one of the ways text may carry it.
struct Forma {
  std::string nome;
  std::string texto;
  std::string segredo;  // the secret's own name
};

// The text with &, < and > (and, for an attribute's value, the quotes too) as XML writes them.
std::string EscaparXml(std::string_view texto, bool aspas) {
  std::string r;
  for (const char c : texto) {
    if (c == '&') r += "&amp;";
    else if (c == '<') r += "&lt;";
    else if (c == '>') r += "&gt;";
    else if (aspas && c == '"') r += "&quot;";
    else if (aspas && c == '\'') r += "&apos;";
    else r += c;
  }
  return r;
}

// Each secret as written, as a JSON string carries it (quotes, backslashes, controls escaped),
// and each of those as XML text or an attribute carries it: what the scanners look for, built
// once for a whole scan.
std::vector<Forma> Formas(const std::vector<Segredo>& segredos) {
  std::vector<Forma> formas;
  for (const Segredo& s : segredos) {
    auto juntar = [&](const std::string& nome, std::string texto) {
      for (const Forma& f : formas)
        if (f.segredo == s.nome && f.texto == texto) return;
      formas.push_back({nome, std::move(texto), s.nome});
    };
    juntar(s.nome, s.valor);
    if (s.binario) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (const char c : s.valor) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 0xF];
      }
      juntar(s.nome + " (hex)", hex);
      continue;
    }
    const std::string escapado = json(s.valor).dump();
    const std::string miolo = escapado.substr(1, escapado.size() - 2);
    juntar(s.nome + " (JSON)", miolo);
    for (const bool aspas : {false, true}) {
      juntar(s.nome + " (XML)", EscaparXml(s.valor, aspas));
      juntar(s.nome + " (JSON, XML)", EscaparXml(miolo, aspas));
    }
  }
  return formas;
}

// The forms of all secrets but those named.
std::vector<Forma> Sem(const std::vector<Forma>& formas, const std::vector<std::string>& segredos) {
  std::vector<Forma> r;
  for (const Forma& f : formas)
    if (std::find(segredos.begin(), segredos.end(), f.segredo) == segredos.end()) r.push_back(f);
  return r;
}

void Procurar(const std::string& onde, std::string_view dados, const std::vector<Forma>& formas,
              std::vector<Achado>& achados) {
  for (const auto& [nome, forma, segredo] : formas) {
    for (std::size_t p = dados.find(forma); p != std::string_view::npos; p = dados.find(forma, p + 1)) {
      const std::size_t inicio = p < 40 ? 0 : p - 40;
      std::string contexto(dados.substr(inicio, std::min<std::size_t>(forma.size(), 200) + 80));
      for (char& c : contexto)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = ' ';
      achados.push_back({onde, p, nome, contexto});
    }
  }
}

// ---- The company's certificate in every form a copy of it may take ----

std::string Texto(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Base64 in lines of that width, each line ended as given, as PEM and MIME write it.
std::string EmLinhas(const std::string& base64, std::size_t largura, const std::string& fim) {
  std::string r;
  for (std::size_t i = 0; i < base64.size(); i += largura) r += base64.substr(i, largura) + fim;
  return r;
}

// A DER structure as its bytes, its Base64 on one line, that Base64 in the lines of PEM (64
// characters, the armour around them whatever its label) and of MIME (76), each ended LF or CR LF,
// and a piece of the Base64 on its own (a copy cut short).
void FormasDer(std::vector<Segredo>& segredos, const std::string& nome, const std::string& der) {
  segredos.push_back({nome + " (DER)", der, true});
  const std::string base64 = CodificarBase64(der);
  segredos.push_back({nome + " (Base64)", base64});
  segredos.push_back({nome + " (trecho do Base64)", base64.substr(base64.size() / 3, 64)});
  for (const std::size_t largura : {std::size_t{64}, std::size_t{76}}) {
    for (const char* fim : {"\n", "\r\n"}) {
      segredos.push_back({nome + " (Base64 em linhas de " + std::to_string(largura) + (fim[0] == '\r' ? ", CR LF)" : ")"),
                          EmLinhas(base64, largura, fim)});
    }
  }
}

// The company's A1 certificate (the PKCS#12 file, which holds the private key) and its private
// key, in PKCS#8 and in the key's traditional form, each in every form of FormasDer; and the PEM
// armour's line of any private key. The public certificate alone is no secret: every signed
// document carries it.
std::vector<Segredo> SegredosDoCertificado(const fs::path& pfx, const std::string& senha) {
  std::vector<Segredo> segredos;
  const std::string arquivo = Texto(teste::LerBytes(pfx));
  FormasDer(segredos, "certificado A1", arquivo);

  const unsigned char* p = reinterpret_cast<const unsigned char*>(arquivo.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(arquivo.size()));
  EVP_PKEY* chave = nullptr;
  X509* certificado = nullptr;
  const bool lido = p12 && PKCS12_parse(p12, senha.c_str(), &chave, &certificado, nullptr) == 1;
  PKCS12_free(p12);
  X509_free(certificado);
  EXPECT_TRUE(lido && chave) << pfx;
  if (!lido || !chave) return segredos;
  auto der = [](int tamanho, auto escrever) {
    std::string r(tamanho > 0 ? static_cast<std::size_t>(tamanho) : 0, '\0');
    unsigned char* q = reinterpret_cast<unsigned char*>(r.data());
    escrever(&q);
    return r;
  };
  PKCS8_PRIV_KEY_INFO* pkcs8 = EVP_PKEY2PKCS8(chave);
  FormasDer(segredos, "chave privada PKCS#8",
            der(i2d_PKCS8_PRIV_KEY_INFO(pkcs8, nullptr), [&](unsigned char** q) { i2d_PKCS8_PRIV_KEY_INFO(pkcs8, q); }));
  PKCS8_PRIV_KEY_INFO_free(pkcs8);
  FormasDer(segredos, "chave privada",
            der(i2d_PrivateKey(chave, nullptr), [&](unsigned char** q) { i2d_PrivateKey(chave, q); }));
  EVP_PKEY_free(chave);
  segredos.push_back({"chave privada (PEM de qualquer chave)", "PRIVATE KEY-----"});
  return segredos;
}

// Every entry of a zip archive, searched as "archive!entry"; an archive that does not open is a hit
// of its own (what it holds cannot be vouched for).
void ProcurarZip(const fs::path& arquivo, const std::vector<Forma>& formas, std::vector<Achado>& achados,
                 int* entradas = nullptr) {
  int erro = 0;
  zip_t* zip = zip_open(arquivo.c_str(), ZIP_RDONLY, &erro);
  if (!zip) {
    achados.push_back({arquivo.string(), 0, "(arquivo zip ilegível)", ""});
    return;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_file_t* f = zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) == 0
                        ? zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)
                        : nullptr;
    std::string conteudo(f ? st.size : 0, '\0');
    const zip_int64_t lidos = f ? zip_fread(f, conteudo.data(), conteudo.size()) : -1;
    if (f) zip_fclose(f);
    const std::string onde = arquivo.string() + "!" + (f ? st.name : std::to_string(i));
    if (lidos != static_cast<zip_int64_t>(conteudo.size()) || !f) {
      achados.push_back({onde, 0, "(entrada zip ilegível)", ""});
      continue;
    }
    if (entradas) ++*entradas;
    Procurar(onde, conteudo, formas, achados);
  }
  zip_close(zip);
}

// Every regular file under the folder, recursively, but the excluded ones; the files read.
std::vector<fs::path> ProcurarArvore(const fs::path& raiz, const std::vector<fs::path>& excluidos,
                                     const std::vector<Forma>& formas, std::vector<Achado>& achados) {
  std::vector<fs::path> lidos;
  for (const fs::directory_entry& entrada : fs::recursive_directory_iterator(raiz)) {
    if (!entrada.is_regular_file()) continue;
    bool excluido = false;
    for (const fs::path& x : excluidos) excluido = excluido || fs::equivalent(entrada.path(), x);
    if (excluido) continue;
    lidos.push_back(entrada.path());
    if (entrada.path().extension() == ".zip") {
      ProcurarZip(entrada.path(), formas, achados);
    } else {
      Procurar(entrada.path().string(), teste::LerArquivoInteiro(entrada.path()), formas, achados);
    }
  }
  return lidos;
}

std::string Relatorio(const std::vector<Achado>& achados) {
  std::string r;
  for (const Achado& a : achados)
    r += "\n  " + a.segredo + " em " + a.onde + " @" + std::to_string(a.posicao) + ": ..." + a.contexto + "...";
  return r;
}

// A secret a fake's requests carry where it belongs: at that route ("" for any), in that part
// (a header's name, or "corpo" for the body).
struct LugarDoSegredo {
  std::string caminho;
  std::string parte;
  std::string segredo;
};

// Each request a fake received, part by part (its request line with the route and query, each
// header, its body), searched for every secret but those whose place that part is.
void ProcurarPedidos(const std::string& servico, const std::vector<teste::NuvemFalsa::Pedido>& pedidos,
                     const std::vector<Forma>& formas, const std::vector<LugarDoSegredo>& lugares,
                     std::vector<Achado>& achados) {
  auto formasDa = [&](const teste::NuvemFalsa::Pedido& p, const std::string& parte) {
    std::vector<std::string> seus;
    for (const LugarDoSegredo& l : lugares)
      if ((l.caminho.empty() || l.caminho == p.caminho) && IgualSemCaixa(l.parte, parte)) seus.push_back(l.segredo);
    return Sem(formas, seus);
  };
  for (size_t i = 0; i < pedidos.size(); ++i) {
    const teste::NuvemFalsa::Pedido& p = pedidos[i];
    const std::string onde = servico + " pedido " + std::to_string(i) + " " + p.metodo + " " + p.caminho;
    Procurar(onde + " (linha)", p.metodo + " " + p.alvo, formas, achados);
    for (const auto& [nome, valor] : p.cabecalhos)
      Procurar(onde + " (cabeçalho " + nome + ")", nome + ": " + valor, formasDa(p, nome), achados);
    Procurar(onde + " (corpo)", p.corpo, formasDa(p, "corpo"), achados);
  }
}

// What a table's rows leave out of the scan: the columns that are a secret's configured place (as
// jsonb's " - 'column'" terms) and the rows that are (a WHERE clause).
struct LugarNaTabela {
  std::string colunas;
  std::string filtro;
};
struct Lidas {
  int tabelas = 0, linhas = 0;
};

// Every row of each base table of the schema whose name is LIKE `padrao`, as JSON text, but the
// configured places; the tables and rows read.
Lidas ProcurarTabelasDe(TConexao& c, const std::string& esquema, const std::string& padrao,
                        const std::map<std::string, LugarNaTabela>& lugares, const std::vector<Forma>& formas,
                        std::vector<Achado>& achados) {
  const TResultado tabelas = c.ExecutarComParametros(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 AND table_type = 'BASE TABLE' "
      "AND table_name LIKE $2 ORDER BY 1",
      {esquema, padrao});
  Lidas lidas;
  for (int i = 0; i < tabelas.Linhas(); ++i) {
    const std::string tabela(tabelas.Texto(i, 0));
    const auto lugar = lugares.find(tabela);
    const TResultado r =
        c.Executar("SELECT (to_jsonb(t)" + (lugar != lugares.end() ? lugar->second.colunas : "") + ")::text FROM \"" +
                   esquema + "\".\"" + tabela + "\" t" + (lugar != lugares.end() ? lugar->second.filtro : ""));
    for (int j = 0; j < r.Linhas(); ++j)
      Procurar("tabela " + esquema + "." + tabela + " linha " + std::to_string(j), r.Texto(j, 0), formas, achados);
    ++lidas.tabelas;
    lidas.linhas += r.Linhas();
  }
  return lidas;
}

// Every row of the scripts' registry (sistema_script and its history) in that schema.
Lidas ProcurarRegistroScripts(TConexao& c, const std::string& esquema, const std::vector<Forma>& formas,
                              std::vector<Achado>& achados) {
  return ProcurarTabelasDe(c, esquema, "sistema\\_script%", {}, formas, achados);
}

// The server log of the throwaway PostgreSQL of tools/test (failed statements are logged with
// their text); empty when the run has none.
fs::path LogDoPostgres() {
  const char* log = std::getenv("VORZO_TEST_PGLOG");
  return log && *log ? fs::path(log) : fs::path();
}

std::uintmax_t TamanhoDe(const fs::path& arquivo) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(arquivo, ec);
  return ec ? 0 : n;
}

std::string TokenSecreto() { return teste::TokenAleatorio("tk-SEGREDO-acesso-"); }

// The program of that name on the PATH; empty when there is none.
fs::path NoPath(const std::string& programa) {
  const char* caminhos = std::getenv("PATH");
  std::string_view resto = caminhos ? caminhos : "/usr/bin:/bin";
  while (!resto.empty()) {
    const std::size_t fim = std::min(resto.find(':'), resto.size());
    const fs::path candidato = fs::path(std::string(resto.substr(0, fim))) / programa;
    if (fim > 0 && ::access(candidato.c_str(), X_OK) == 0) return candidato;
    resto.remove_prefix(std::min(fim + 1, resto.size()));
  }
  return {};
}

// The station of the sale road behind the running service, with its secrets configured where a
// station configures them: the token and the integrity constant in the server's INI, the
// certificate's password and the CSRT in the company row, the CSC in the POS settings, the
// password and safe code in the employee's row.
class Segredos : public teste::TesteServicoVendas {
 protected:
  void SetUp() override {
    token_ = TokenSecreto();
    TesteServicoVendas::SetUp();
    if (IsSkipped()) return;
    // What the database server logs from here on.
    if (!LogDoPostgres().empty()) inicioLogPostgres_ = TamanhoDe(LogDoPostgres());

    CriarTabelas(Banco(), {&DescricaoDe<TConcentrador>(), &DescricaoDe<TPrecoEspecial>()});
    for (const char* tabela : {"sistema_exception", "sistema_versao"}) Sql(OverlayDe(tabela));
    Banco().ExecutarComParametros("UPDATE funcionarios SET cpf = $1, senha = $2, fun_ds_ref_cofre = $3 WHERE matr = '0001'",
                                  {kCpfVendedor, kSenhaFuncionario, kCofreFuncionario});

    // The preset's controller at the simulator, answering the preset's two frames.
    e::ConcentradorDoPreset(Banco(), sim_.PortaPrincipal(), sim_.PortaAuxiliar(), kTag);
    sim_.Responder(e::QuadroPreset("0000000000000042", false, "002050"), teste::RespostaSimulada::Imediata("(F0A)"));
    sim_.Responder(e::QuadroPreset(kTag, true, "002050"), teste::RespostaSimulada::Imediata("(F0A)"));

    // A published mandatory version: the update check downloads from the fake (which has nothing).
    // (The program's internal name, whatever its file is called.)
    Sql("INSERT INTO sistema_versao (siv_ds_referencia, siv_ds_versao, siv_ds_link, siv_bl_obrigatoria) VALUES "
        "('ZelvanoVorzo', '99.01.0.1', '" + atualizacao_.Endereco() + "ZelvanoVorzo', true)");

    // The maker's cloud: the POS token with its refresh token, an access token, the device's id.
    const json tokenPdv{{"RET", 0}, {"TOK_CD_REDE", 5}, {"TOK_CD_UNIDADE_NEGOCIO", 12}, {"TOK_CD_USUARIO", 77},
                        {"TOK_CD_PERFIL", 3}, {"TOK_CD_PERFIL_SERVIDOR", 104}, {"TOK_CD_BANCO_DADOS", 9},
                        {"TOK_TX_REFRESH_TOKEN", kRefreshNuvem}};
    nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, tokenPdv.dump()}});
    nuvem_.Roteirizar("/access_token", {{200, json{{"access_token", kAccessNuvem}, {"expires_in", 600}}.dump()}});
    nuvem_.Roteirizar(kRotaDispositivo, {{200, R"({"RET":0,"OBJ":{"SID_CD_SISTEMA_DISPOSITIVO":55}})"}});
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "Ip.ini", "[SERVIDOR]\r\nURL_NUVEM=" + nuvem_.Endereco() + "\r\n");
    teste::GravarArquivo(pasta_ / "fabricante.pem", "lida só depois que o manifesto chegar");
    TParametrosConexao p = Parametros();
    // The test database trusts its local connections: the password is configured, never asked for.
    p.senha = kSenhaBanco;
    teste::GravarArquivo(ArquivoIni(), e::TextoIniServicoVendas(p, token_, 10) + "\r\n[ATUALIZACAO]\r\nCHAVE_PUBLICA=" +
                                   (pasta_ / "fabricante.pem").string() + "\r\nCERTIFICADOS_CA=" +
                                   teste::PkiSefaz().ca.string() + "\r\n");
  }
  // Every answer kept whole for the scan.
  std::string Chamar(const std::string& funcao, const std::string& pacote, const std::string& token) {
    const teste::RespostaWebchamada r = ChamarCom(funcao, pacote, token);
    respostas_.emplace_back(funcao, r.corpo);
    return Retorno(r);
  }
  std::string Chamar(const std::string& funcao, const std::string& pacote) { return Chamar(funcao, pacote, token_); }

  // Every row of every table of the station's schema as JSON text, one source per table; the
  // configured secrets' own places left out: the company's certificate, its password and CSRT,
  // the authority parameters' CSRT, the CSC's settings row, the employee's password and safe code.
  void ProcurarTabelas(const std::vector<Forma>& formas, std::vector<Achado>& achados) {
    // (The service's installation of the certificate copies it into the same row, to know which
    // one its file under Certificado holds: the certificate's place too.)
    const Lidas lidas = ProcurarTabelasDe(
        Banco(), Esquema(), "%",
        {{"empresa", {" - 'unn_tx_certificado' - 'unn_tx_certificado_instalado' - 'unn_ds_nfe_pin' - 'unn_ds_hash_csrt'", ""}},
         {"parametros_sefaz", {" - 'psf_ds_hash_csrt'", ""}},
         {"funcionarios", {" - 'senha' - 'fun_ds_ref_cofre'", ""}},
         {"configpista", {"", " WHERE chave_configuracao IS DISTINCT FROM 'NFCE_CSC_DESC'"}}},
        formas, achados);
    EXPECT_GT(lidas.tabelas, 20);
  }

  // Each call's name and the whole answer body (the log holds a masked copy).
  std::vector<std::pair<std::string, std::string>> respostas_;
  std::uintmax_t inicioLogPostgres_ = 0;
  teste::ConcentradorSimulado sim_;
  teste::NuvemFalsa nuvem_;
  // The update server over TLS, with nothing to download.
  teste::NuvemFalsa atualizacao_{teste::PkiSefaz().ca.parent_path() / "servidor.pem",
                                 teste::PkiSefaz().ca.parent_path() / "servidor.key"};
};

// The scanner's own checks: what it is shown it must find, where it is and in which form.
class SegredosVarredura : public teste::TesteComBanco {
 protected:
  // The forms found in each place, "place|form".
  static std::vector<std::string> Onde(const std::vector<Achado>& achados) {
    std::vector<std::string> onde;
    for (const Achado& a : achados) onde.push_back(a.onde + "|" + a.segredo);
    std::sort(onde.begin(), onde.end());
    onde.erase(std::unique(onde.begin(), onde.end()), onde.end());
    return onde;
  }
};

// A secret planted in a file, a zip entry, a debug copy and a table row, each form of it (as
// written, JSON-escaped, XML-escaped), with where it is; and nothing where there is none.
TEST_F(SegredosVarredura, AchaOSegredoPlantadoEOndeEsta) {
  teste::PastaTemporaria pasta;
  const std::vector<Forma> formas =
      Formas({{"senha", "Plant\"ado-99"}, {"outro", "NAO-PLANTADO-12"}, {"xml", "Tag<&>-31"}});
  fs::create_directories(pasta / "a" / "b");
  teste::GravarArquivo(pasta / "a" / "b" / "limpo.log", "nada aqui Plant ado-99 Plant\\ado-99 Tag&lt;-31\r\n");
  teste::GravarArquivo(pasta / "a" / "b" / "sujo.log", "linha 1\r\n{\"SENHA\":\"Plant\\\"ado-99\"}\r\n");
  teste::GravarArquivo(pasta / "a" / "cru.txt", "0123Plant\"ado-99");
  {
    int erro = 0;
    zip_t* zip = zip_open((pasta / "a" / "x.log.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(zip, nullptr);
    static const std::string conteudo = "antes " + std::string(5000, 'z') + " Plant\"ado-99 depois";
    zip_source_t* fonte = zip_source_buffer(zip, conteudo.data(), conteudo.size(), 0);
    ASSERT_GE(zip_file_add(zip, "x.log", fonte, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(zip), 0);
  }
  // A debug copy of the service beside its executable.
  fs::create_directories(pasta / "bin" / "_Dados");
  teste::GravarArquivo(pasta / "bin" / "_Dados" / "xml_nfce.xml", "<infCpl>Tag&lt;&amp;&gt;-31</infCpl>");
  teste::GravarArquivo(pasta / "excluido.ini", "SENHA=Plant\"ado-99\r\n");

  std::vector<Achado> achados;
  EXPECT_EQ(ProcurarArvore(pasta.caminho(), {pasta / "excluido.ini"}, formas, achados).size(), 5u);
  Procurar("tabela t linha 0", R"({"c": "Plant\"ado-99"})", formas, achados);
  Procurar("resposta 0", R"(<return>{"A":"Plant\&quot;ado-99"}</return>)", formas, achados);
  ASSERT_EQ(achados.size(), 6u) << Relatorio(achados);
  std::vector<std::string> onde;
  for (const Achado& a : achados) onde.push_back(a.segredo + "|" + a.onde + "|" + std::to_string(a.posicao));
  std::sort(onde.begin(), onde.end());
  EXPECT_EQ(onde, (std::vector<std::string>{
                      "senha (JSON)|" + (pasta / "a" / "b" / "sujo.log").string() + "|19",
                      "senha (JSON)|tabela t linha 0|7",
                      "senha (JSON, XML)|resposta 0|14",
                      "senha|" + (pasta / "a" / "cru.txt").string() + "|4",
                      "senha|" + (pasta / "a" / "x.log.zip").string() + "!x.log|5007",
                      "xml (XML)|" + (pasta / "bin" / "_Dados" / "xml_nfce.xml").string() + "|8",
                  }));
  EXPECT_TRUE(Contem(Relatorio(achados), "{\"SENHA\":\"Plant\\\"ado-99\"}")) << Relatorio(achados);
}

// The company's certificate and its private key, as the openssl tool writes them apart from the
// scanner: the PKCS#12 file's bytes, its Base64 on one line and in PEM lines, the key in PEM
// (PKCS#8, also with CR LF and inside a JSON string), in DER (PKCS#8 and traditional) and in
// hexadecimal. The public certificate alone is not reported.
TEST_F(SegredosVarredura, AchaOCertificadoEASuaChaveEmCadaForma) {
  const teste::PkiSefazTeste& pki = teste::PkiSefaz();
  teste::PastaTemporaria pasta;
  const fs::path openssl = NoPath("openssl");
  ASSERT_FALSE(openssl.empty());
  auto rodar = [&](std::vector<std::string> argumentos) {
    argumentos.insert(argumentos.begin(), openssl.string());
    teste::Processo p(argumentos, {}, pasta / "openssl.txt");
    ASSERT_TRUE(p.Esperar(60s));
    ASSERT_EQ(p.Codigo(), 0) << teste::LerArquivoInteiro(pasta / "openssl.txt");
  };
  const std::string pfx = pki.clientePfx.string(), senha = "pass:" + pki.senha;
  fs::create_directories(pasta / "p");
  auto em = [&](const char* nome) { return (pasta / "p" / nome).string(); };
  fs::copy_file(pki.clientePfx, em("copia.pfx"));
  rodar({"base64", "-A", "-in", pfx, "-out", em("pfx.b64")});
  ASSERT_NO_FATAL_FAILURE(rodar({"base64", "-in", pfx, "-out", (pasta / "corpo").string()}));
  teste::GravarArquivo(em("pfx.pem"), "-----BEGIN PKCS12-----\n" + teste::LerArquivoInteiro(pasta / "corpo") +
                                          "-----END PKCS12-----\n");
  ASSERT_NO_FATAL_FAILURE(rodar({"pkcs12", "-in", pfx, "-passin", senha, "-nocerts", "-nodes", "-out",
                                 (pasta / "chave.pem").string()}));
  const std::string pem = teste::LerArquivoInteiro(pasta / "chave.pem");
  const std::string soPem = pem.substr(pem.find("-----BEGIN PRIVATE KEY-----"));
  teste::GravarArquivo(em("chave.pem"), soPem);
  std::string crlf;
  for (const char c : soPem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  teste::GravarArquivo(em("chave-crlf.pem"), crlf);
  teste::GravarArquivo(em("chave.json"), json{{"CHAVE", soPem}}.dump());
  rodar({"pkcs8", "-topk8", "-nocrypt", "-in", (pasta / "chave.pem").string(), "-outform", "DER", "-out",
         em("chave.der")});
  rodar({"pkey", "-in", (pasta / "chave.pem").string(), "-traditional", "-outform", "DER", "-out", em("chave-rsa.der")});
  std::string hex;
  for (const char c : teste::LerArquivoInteiro(em("chave.der"))) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
    hex += b;
  }
  teste::GravarArquivo(em("linha.json"), "{\"k\":\"\\\\x" + hex + "\"}");
  rodar({"pkcs12", "-in", pfx, "-passin", senha, "-nokeys", "-clcerts", "-out", (pasta / "publico.pem").string()});
  fs::copy_file(pasta / "publico.pem", em("publico.pem"));

  std::vector<Achado> achados;
  ProcurarArvore(pasta / "p", {}, Formas(SegredosDoCertificado(pki.clientePfx, pki.senha)), achados);
  const std::vector<std::string> onde = Onde(achados);
  for (const auto& [arquivo, forma] : std::vector<std::pair<std::string, std::string>>{
           {"copia.pfx", "certificado A1 (DER)"},
           {"pfx.b64", "certificado A1 (Base64)"},
           {"pfx.b64", "certificado A1 (trecho do Base64)"},
           {"pfx.pem", "certificado A1 (Base64 em linhas de 64)"},
           {"chave.pem", "chave privada PKCS#8 (Base64 em linhas de 64)"},
           {"chave.pem", "chave privada (PEM de qualquer chave)"},
           {"chave-crlf.pem", "chave privada PKCS#8 (Base64 em linhas de 64, CR LF)"},
           {"chave.json", "chave privada PKCS#8 (Base64 em linhas de 64) (JSON)"},
           {"chave.der", "chave privada PKCS#8 (DER)"},
           {"chave-rsa.der", "chave privada (DER)"},
           {"linha.json", "chave privada PKCS#8 (DER) (hex)"},
       }) {
    EXPECT_NE(std::find(onde.begin(), onde.end(), em(arquivo.c_str()) + "|" + forma), onde.end())
        << arquivo << " sem " << forma << Relatorio(achados);
  }
  for (const std::string& o : onde) EXPECT_FALSE(o.starts_with(em("publico.pem"))) << o;
}

// The rows of the scripts' registry of a schema, both tables, and only those.
TEST_F(SegredosVarredura, AchaOSegredoNoRegistroDeScripts) {
  Banco().Executar(
      "CREATE TABLE sistema_script (scr_cd_id integer, scr_ds_script text); "
      "CREATE TABLE sistema_script_historico (sch_cd_id integer, sch_ds_falha text); "
      "CREATE TABLE copia_sistema_script (x text); INSERT INTO copia_sistema_script VALUES ('Plant\"ado-99'); "
      "INSERT INTO sistema_script VALUES (0, 'CREATE TABLE x ()'), (1, 'ALTER TABLE x ADD y text'); "
      "INSERT INTO sistema_script_historico VALUES (1, 'falhou: Plant\"ado-99')");
  std::vector<Achado> achados;
  const Lidas lidas = ProcurarRegistroScripts(Banco(), Esquema(), Formas({{"senha", "Plant\"ado-99"}}), achados);
  EXPECT_EQ(lidas.tabelas, 2);
  EXPECT_EQ(lidas.linhas, 3);
  EXPECT_EQ(Onde(achados),
            (std::vector<std::string>{"tabela " + Esquema() + ".sistema_script_historico linha 0|senha (JSON)"}))
      << Relatorio(achados);
}

// The requests a fake received: a secret in a header, in the route's query, in a body, each
// found, and not where it belongs.
TEST_F(SegredosVarredura, AchaOSegredoNosPedidosAUmServico) {
  teste::NuvemFalsa fake;
  std::string endereco = fake.Endereco();
  if (endereco.ends_with('/')) endereco.pop_back();
  httplib::Client cliente(endereco);
  ASSERT_TRUE(cliente.Get("/a", {{"X-Chave", "CABECALHO-77"}, {"Authorization", "Bearer LUGAR-88"}}));
  ASSERT_TRUE(cliente.Get("/b?q=CONSULTA-55"));
  ASSERT_TRUE(cliente.Post("/c", "LUGAR-88", "text/plain"));
  ASSERT_TRUE(cliente.Post("/d", "code=CORPO-66", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(cliente.Post("/corpo", "CORPO-66", "text/plain"));
  const std::vector<Forma> formas = Formas({{"cabecalho", "CABECALHO-77"}, {"consulta", "CONSULTA-55"},
                                            {"corpo", "CORPO-66"}, {"lugar", "LUGAR-88"}});
  std::vector<Achado> achados;
  ProcurarPedidos("fake", fake.Pedidos(), formas, {{"/corpo", "corpo", "corpo"}, {"", "Authorization", "lugar"}},
                  achados);
  EXPECT_EQ(Onde(achados), (std::vector<std::string>{
                               "fake pedido 0 GET /a (cabeçalho X-Chave)|cabecalho",
                               "fake pedido 1 GET /b (linha)|consulta",
                               "fake pedido 2 POST /c (corpo)|lugar",
                               "fake pedido 3 POST /d (corpo)|corpo",
                           }))
      << Relatorio(achados);
}

// The whole run, then the scan. The start fails once first (its port is taken), which stores a
// failure row; a failure record file of that run waits for the next start to store it; the log is
// filled beforehand close to its rotation size (no setting lowers it), so that the service's own
// lines rotate it into a zip archive. After the run, the replay of a stored package.
TEST_F(Segredos, NenhumSegredoNoQueOServicoGravouOuRespondeu) {
  // The company's certificate is configured in its row (and installed by the service under
  // Certificado).
  const std::vector<Segredo> doCertificado = SegredosDoCertificado(teste::PkiSefaz().clientePfx, teste::PkiSefaz().senha);
  std::vector<std::string> nomesDoCertificado;
  for (const Segredo& c : doCertificado) nomesDoCertificado.push_back(c.nome);
  std::vector<Segredo> segredos = {
      {"token de acesso", token_},
      {"senha do funcionario", kSenhaFuncionario},
      {"codigo do cofre", kCofreFuncionario},
      {"senha do certificado", teste::PkiSefaz().senha},
      {"CSC", e::kCsc},
      {"CSRT", kCsrt},
      {"chave de integridade", e::kChaveIntegridade},
      {"refresh token da nuvem", kRefreshNuvem},
      {"access token da nuvem", kAccessNuvem},
      {"senha do banco", kSenhaBanco},
  };
  segredos.insert(segredos.end(), doCertificado.begin(), doCertificado.end());
  const std::vector<Forma> formas = Formas(segredos);

  // Nearly a log file's worth of lines that are not the service's.
  fs::create_directories(ArquivoLog().parent_path());
  const std::string enchimento = std::string(254, '.') + "\r\n";
  {
    std::string texto;
    texto.reserve(kLimiteLog);
    while (texto.size() + enchimento.size() < kLimiteLog - kFolgaLog) texto += enchimento;
    teste::GravarArquivo(ArquivoLog(), texto);
  }

  {
    teste::ServidorHttpLocal ocupante{[](const httplib::Request&, httplib::Response& r) { r.status = 404; }};
    auto falho = Executar({"--porta=" + std::to_string(ocupante.Porta()), "--endereco=127.0.0.1"});
    ASSERT_TRUE(falho->Esperar(60s)) << teste::LerArquivoInteiro(pasta_ / "saida.txt");
    EXPECT_NE(falho->Codigo(), 0);
  }
  EXPECT_EQ(Campo("SELECT count(*) FROM sistema_exception WHERE sie_ds_descricao LIKE 'Falha no in%'"), "1");

  ASSERT_NO_FATAL_FAILURE(Iniciar());

  // An envelope cut short and a body that is no envelope, each with the token in it.
  for (const std::string& corpo :
       {teste::EnvelopeWebchamada("PING", "{}", token_).substr(0, 400), "<x>" + token_ + "</x"}) {
    const teste::RespostaWebchamada r = teste::PostarWebchamada(porta_, corpo, 30s);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 500) << r.corpo;
    respostas_.emplace_back("(envelope ruim)", r.corpo);
  }
  const std::string invalido = R"({"RET":1,"MEN":"Token inválido."})";
  EXPECT_EQ(Chamar("PING", "{}", "tk-errado"), invalido);
  EXPECT_EQ(Chamar("GERAR_VENDA", "{}", token_ + "x"), invalido);
  EXPECT_EQ(Chamar("PING", "{}"), "{\"RET\":0}");
  EXPECT_EQ(Chamar("NAO_EXISTE", "{}"), R"({"RET":1,"MEN":"Função não encontrada!"})");

  // Queries; the terminal that sends a password in a package gets it logged masked.
  EXPECT_TRUE(Contem(Chamar("CONSULTA_BICOS", "{}"), "\"RET\": 0"));
  const std::string produtos = Chamar("CONSULTA_PRODUTO", "{}");
  EXPECT_TRUE(Contem(produtos, "\"RET\":0")) << produtos;
  const std::string funcionario =
      Chamar("CONSULTA_FUNCIONARIO", json{{"CPF", kCpfVendedor}, {"SENHA", kSenhaFuncionario}}.dump());
  EXPECT_TRUE(Contem(funcionario, "ANA SOUZA")) << funcionario;
  const std::string preco =
      Chamar("CONSULTA_PRECO_PRODUTO", json{{"CNPJ", kCnpjCliente}, {"BICO", "01"}, {"TP_VENDA", "N"}}.dump());
  EXPECT_TRUE(Contem(preco, "GASOLINA")) << preco;
  EXPECT_TRUE(Contem(Chamar("CONSULTA_LIMITES", json{{"CNPJ", kCnpjCliente}}.dump()), "LIMITE_PRE_PAGO"));
  EXPECT_TRUE(Contem(Chamar("CONSULTA_PRECO_PRODUTO", R"({"CNPJ": )"), "\"RET\":1"));

  // The preset reaches the controller.
  EXPECT_EQ(Chamar("PRESET_BOMBA", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"20,5"})"), R"({"OBJ":{"ID_PRESET":42}})");
  std::vector<std::string> auxiliar;
  for (const auto& p : sim_.Pedidos())
    if (p.canal == teste::CanalSimulado::Auxiliar) auxiliar.push_back(p.bytes);
  EXPECT_EQ(auxiliar, (std::vector<std::string>{e::QuadroPreset("0000000000000042", false, "002050"),
                                                e::QuadroPreset(kTag, true, "002050")}));
  Chamar("CONSULTA_ABASTECIMENTO_V2", R"({"ID_PRESET":"42"})");

  // The three sales, and packages they refuse.
  const int32_t porCodigo = AbastecimentoDoVendedor(20, 6, 7101);
  EXPECT_TRUE(Contem(Chamar("CONSULTA_ABASTECIMENTO", R"({"BICO":"01"})"), "\"RET\":0"));
  EXPECT_EQ(Chamar("GERAR_VENDA", json{{"ABT_CD_ABASTECIMENTO", porCodigo}, {"CNPJ", kCnpjCliente}, {"TP_VENDA", "N"}}.dump()),
            "{\"RET\":0}");
  AbastecimentoDoVendedor(10, 6, 7102);
  const std::string completa = Chamar(
      "GERAR_VENDA_COMPLETA", json{{"CPF_FUNCIONARIO", "52998224725"}, {"IMPRIMIR", false},
                                   {"ABASTECIMENTOS", {{{"CODIGO", 7102}}}}, {"PRODUTOS", json::array()},
                                   {"PAGAMENTOS", {{{"TIPO", "DINHEIRO"}, {"VALOR", 60}}}}}
                                  .dump());
  EXPECT_TRUE(Contem(completa, "id_venda")) << completa;
  AbastecimentoDoVendedor(8, 6, 7103);
  const std::string carteira = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", 7103}}.dump());
  EXPECT_TRUE(Contem(carteira, "id_venda")) << carteira;
  EXPECT_TRUE(Contem(Chamar("GERAR_VENDA", "{não é json"), "\"RET\":1"));
  // A package cut short with a password in it: the log's copy cannot be parsed to be masked.
  const std::string cortado = json{{"CPF_FUNCIONARIO", "52998224725"}, {"SENHA", kSenhaFuncionario}}.dump();
  EXPECT_TRUE(Contem(Chamar("GERAR_VENDA_COMPLETA", cortado.substr(0, cortado.size() - 1) + ",\"PAGAMENTOS\":["),
                     "\"RET\":1"));
  EXPECT_TRUE(Contem(Chamar("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", 999999}}.dump()), "\"RET\":1"));

  // The last sale committed with its NFC-e authorised, its receipt printed and its data answered.
  const std::string venda = Campo("SELECT max(codi::integer) FROM pedido");
  EXPECT_EQ(Campo("SELECT count(*) FROM pedido"), "3");
  const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + venda + "'";
  EXPECT_EQ(Campo("SELECT nfc_fl_status" + filtro), "A") << Campo("SELECT nfc_tx_motivo" + filtro);
  const std::string chave = Campo("SELECT nfc_ds_chave" + filtro);
  EXPECT_TRUE(sefaz_.EsperarAutorizacao(chave, 10s)) << chave;
  const std::string protocolo = Campo("SELECT nfc_ds_protocolo" + filtro);
  EXPECT_TRUE(teste::Aguardar([&] { return Contem(impressora_.Recebido(), protocolo); }, 10s));
  EXPECT_TRUE(Contem(Chamar("CONSULTA_DADOS_NFCE", json{{"ID_VENDA", venda}}.dump()), chave));

  // The due work of the calls: the device report and the update check reached their fakes.
  EXPECT_TRUE(teste::Aguardar([&] { return !nuvem_.PedidosPara(kRotaDispositivo).empty(); }, 30s));
  EXPECT_TRUE(teste::Aguardar([&] { return !atualizacao_.Pedidos().empty(); }, 30s))
      << teste::LerArquivoInteiro(ArquivoLog());
  Parar();

  // What was scanned is there: the log with the calls, its rotated archive with the service's own
  // lines, the failure row, the run records, the device row.
  const std::string log = teste::LerArquivoInteiro(ArquivoLog());
  EXPECT_TRUE(Contem(log, "Funcao:GERAR_VENDA_ID_ABASTECIMENTO")) << log.substr(0, 4000);
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoFinalizar"));
  std::vector<fs::path> arquivos;
  for (const auto& a : fs::directory_iterator(ArquivoLog().parent_path()))
    if (a.path().filename().string().ends_with(".log.zip")) arquivos.push_back(a.path());
  ASSERT_FALSE(arquivos.empty()) << "sem arquivo girado";
  {
    std::vector<Achado> marca;
    int entradas = 0;
    const std::vector<Forma> linhaDoServico = Formas({{"linha do servico", "ServicoIniciar - Inicio"}});
    for (const fs::path& a : arquivos) ProcurarZip(a, linhaDoServico, marca, &entradas);
    EXPECT_GT(entradas, 0);
    EXPECT_FALSE(marca.empty()) << "o arquivo girado nao tem linhas do servico";
  }
  EXPECT_EQ(Campo("SELECT count(*) FROM sistema_registro"), "2");
  EXPECT_EQ(Campo("SELECT sid_cd_sistema_dispositivo FROM sistema_dispositivo"), "55");

  // The replay of a stored sale (with a password in it) beside the executable, run as under a
  // debugger: a tracer attached, so that the service also writes its debug copies. The authority
  // leaves the send unanswered, and the sale goes out in offline contingency, whose step copies
  // the document.
  const fs::path guardado = bin_ / "VORZO_GERAR_VENDA.json";
  const int32_t replayado = AbastecimentoDoVendedor(5, 6, 7104);
  teste::GravarArquivo(guardado, json{{"ABT_CD_ABASTECIMENTO", replayado}, {"CNPJ", kCnpjCliente}, {"TP_VENDA", "N"},
                                      {"SENHA", kSenhaFuncionario}}.dump());
  sefaz_.Roteiro(teste::ServicoSefaz::Autorizacao, {teste::RespostaSefaz::De(teste::RespostaSefaz::Forma::Silencio)});
  {
    const fs::path rastreador = NoPath("strace");
    ASSERT_FALSE(rastreador.empty()) << "strace não encontrado";
    std::vector<std::string> linha{rastreador.string(), "-f", "--seccomp-bpf", "-e", "trace=none", "-o", "/dev/null",
                                   (bin_ / nome_).string(), "DEBUG", "MOCADO"};
    teste::Processo replay(linha, Ambiente(), pasta_ / "saida.txt");
    ASSERT_TRUE(replay.Esperar(120s));
    EXPECT_EQ(replay.Codigo(), 0) << teste::LerArquivoInteiro(pasta_ / "saida.txt");
  }
  sefaz_.Liberar();
  EXPECT_TRUE(Contem(teste::LerArquivoInteiro(ArquivoLog()), "TesteDebugVorzo - Pacote (MOCADO) {"));
  EXPECT_EQ(Campo("SELECT n.nfc_fl_status FROM nfce n JOIN itemped i ON i.pedido = n.nfc_cd_pedido "
                  "WHERE i.idabast = " + std::to_string(replayado)),
            "O");
  const fs::path copiaDebug = bin_ / "_Dados" / "xml_nfce.xml";

  std::vector<Achado> achados;
  // The server's INI is where the token and the integrity constant are configured; the stored
  // package is the test's; the installed certificate is the certificate's place.
  const fs::path instalado = raiz_.caminho() / "Certificado" / "MIRTELO_AUTOMACAO.pfx";
  std::vector<fs::path> lidos = ProcurarArvore(pasta_.caminho(), {ArquivoIni(), guardado}, formas, achados);
  for (const fs::path& f : ProcurarArvore(raiz_.caminho(), {instalado}, formas, achados)) lidos.push_back(f);
  ASSERT_TRUE(fs::is_regular_file(instalado));
  Procurar(instalado.string(), teste::LerArquivoInteiro(instalado), Sem(formas, nomesDoCertificado), achados);
  // Read: the log, its archives, the service's output, the debug copy.
  std::vector<fs::path> esperados = arquivos;
  esperados.insert(esperados.end(), {ArquivoLog(), pasta_ / "saida.txt", copiaDebug});
  for (const fs::path& f : esperados) EXPECT_NE(std::find(lidos.begin(), lidos.end(), f), lidos.end()) << f;
  ProcurarTabelas(formas, achados);
  // The scripts' registry the service's start creates and writes (a row per statement of the
  // build's list run), shared by every program of the database.
  EXPECT_EQ(ProcurarRegistroScripts(Banco(), "public", formas, achados).tabelas, 2);
  // What the database server logged during the run.
  if (const fs::path log = LogDoPostgres(); !log.empty()) {
    const std::string texto = teste::LerArquivoInteiro(log);
    EXPECT_GE(texto.size(), inicioLogPostgres_) << log;
    Procurar(log.string(), std::string_view(texto).substr(std::min<std::size_t>(inicioLogPostgres_, texto.size())),
             formas, achados);
  } else {
    std::printf("(sem VORZO_TEST_PGLOG: o log do PostgreSQL não foi lido)\n");
  }
  // What went out: the answers to the terminals, the documents to the authority, the receipts, the
  // device report.
  ASSERT_GE(respostas_.size(), 21u);
  for (size_t i = 0; i < respostas_.size(); ++i)
    Procurar("resposta " + std::to_string(i) + " a " + respostas_[i].first, respostas_[i].second, formas, achados);
  for (const teste::PedidoSefaz& p : sefaz_.Pedidos())
    Procurar("pedido à SEFAZ " + p.chave, p.mensagem, formas, achados);
  Procurar("impressora", impressora_.Recebido(), formas, achados);
  // The cloud gets the refresh token in the body of the access token's request and the access
  // token in each call's authorisation header; the update server gets neither.
  ProcurarPedidos("nuvem", nuvem_.Pedidos(), formas,
                  {{"/access_token", "corpo", "refresh token da nuvem"}, {"", "Authorization", "access token da nuvem"}},
                  achados);
  ProcurarPedidos("servidor de atualização", atualizacao_.Pedidos(), formas, {}, achados);
  EXPECT_TRUE(achados.empty()) << "segredos encontrados:" << Relatorio(achados);
}

}  // namespace
}  // namespace vorzo
