/*
 * Tests the business layer that turns a company row and a POS's NFC-e settings into a configured
 * component. It covers opening and caching PKCS#12 certificates, searching installed certificates
 * by serial number, writing the company's certificate to its file with restricted permissions
 * while refusing links, FIFOs, second names and oversized files put at that path, choosing the
 * environment, checking the CSC, the synchronous-send lookup in parametros_sefaz, QR code versions
 * and reading settings per POS. The tests without a database check pure helpers.
 * DocumentosFiscaisBancoTest creates the company table, stores a company holding the first test
 * certificate as base64, and points the layer at a test addresses file. Several tests read the
 * log, both for what it names and to check that the password, CSC and CSRT never appear there.
 */
#include "sales/fiscal/DocumentosFiscaisBusiness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "framework/Aplicacao.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Log.hpp"
#include "records/Pdv.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "framework/Base64.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {
namespace {

// The certificate text as the company row keeps it: base64 in lines of 76, as exported.
std::string Base64De(const std::vector<unsigned char>& bytes) {
  const std::string uma = CodificarBase64(bytes);
  std::string linhas;
  // A CR LF goes before every line but the first; a 200-character text becomes lines of 76, 76 and
  // 48.
  for (std::size_t i = 0; i < uma.size(); i += 76) linhas += (i ? "\r\n" : "") + uma.substr(i, 76);
  return linhas;
}

// Only the permission bits; 0 when stat fails, so a missing file never matches 0600 or 0700.
unsigned Modo(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A wrong password and bytes that are not PKCS#12 at all give the same message, so the two cannot
// be told apart.
TEST(CertificadoTest, Pkcs12LegadoSenhaErradaELixo) {
  const auto& t = teste::Certificado();
  auto cert = TCertificadoDigital::DePkcs12(t.bytes, teste::kSenhaCertificado);
  EXPECT_TRUE(MesmoNumeroSerie(cert->NumeroSerie(), t.serie));
  EXPECT_EQ(cert->Titular(), "POSTO DE TESTE LTDA:12345678000195");
  EXPECT_NE(cert->PemCertificado().find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(cert->PemChavePrivada().find("PRIVATE KEY"), std::string::npos);

  const std::vector<unsigned char> lixo = {'n', 'a', 'o', ' ', 'p', 'f', 'x'};
  for (const auto& [bytes, senha] : {std::pair{t.bytes, std::string("errada-123")},
                                     std::pair{lixo, std::string(teste::kSenhaCertificado)}}) {
    try {
      TCertificadoDigital::DePkcs12(bytes, senha);
      ADD_FAILURE() << "sem falha";
    } catch (const ErroFiscal& e) {
      EXPECT_STREQ(e.what(), "Certificado inválido ou senha incorreta");
    }
  }
}

// A sale opens the company's certificate each time it signs: the opened one is kept, and only for
// the same bytes with the same password.
TEST(CertificadoTest, Pkcs12AbertoUmaVezPorArquivoESenha) {
  const auto& a = teste::Certificado(0);
  const auto& b = teste::Certificado(1);
  auto primeiro = TCertificadoDigital::DePkcs12(a.bytes, teste::kSenhaCertificado);
  // The same bytes with the same password give back the very same object.
  EXPECT_EQ(TCertificadoDigital::DePkcs12(a.bytes, teste::kSenhaCertificado).get(), primeiro.get());
  auto outro = TCertificadoDigital::DePkcs12(b.bytes, teste::kSenhaCertificado);
  EXPECT_NE(outro.get(), primeiro.get());
  EXPECT_TRUE(MesmoNumeroSerie(outro->NumeroSerie(), b.serie));
  EXPECT_TRUE(MesmoNumeroSerie(primeiro->NumeroSerie(), a.serie));
  // The kept one is not a way around the password.
  EXPECT_THROW(TCertificadoDigital::DePkcs12(a.bytes, std::string(teste::kSenhaCertificado) + "x"), ErroFiscal);
}

TEST(CertificadoTest, SerieComparadaComoHexadecimal) {
  // Comparison ignores case, leading zeros and colons; two empty serials never match, while "0"
  // and "00" do.
  const std::tuple<const char*, const char*, bool> casos[] = {
      {"1A2B3C4D", "1a2b3c4d", true}, {"001A2B", "1A2B", true}, {"1a:2b", "1A2B", true},
      {"1A2B", "1A2C", false},        {"", "", false},          {"0", "00", true},
  };
  for (const auto& [a, b, igual] : casos) EXPECT_EQ(MesmoNumeroSerie(a, b), igual) << a << " " << b;
}

TEST(CertificadoTest, PastaDeInstaladosPorSerie) {
  teste::PastaTemporaria pasta;
  std::filesystem::copy_file(teste::Certificado(0).pfx, pasta / "a.pfx");
  // A PEM file holding the key, with an upper-case extension, is found and opened with an empty
  // password.
  std::filesystem::copy_file(teste::Certificado(1).pemComChave, pasta / "b.PEM");
  // A corrupt file in the folder is passed over without ending the search.
  teste::GravarArquivo(pasta / "c.pfx", "corrompido");
  auto a = ProcurarCertificadoPorSerie(pasta.caminho(), teste::Certificado(0).serie, teste::kSenhaCertificado);
  ASSERT_TRUE(a);
  EXPECT_TRUE(MesmoNumeroSerie(a->NumeroSerie(), teste::Certificado(0).serie));
  auto b = ProcurarCertificadoPorSerie(pasta.caminho(), teste::Certificado(1).serie, "");
  ASSERT_TRUE(b);
  EXPECT_TRUE(MesmoNumeroSerie(b->NumeroSerie(), teste::Certificado(1).serie));
  // An unknown serial, and an empty one, find nothing.
  EXPECT_FALSE(ProcurarCertificadoPorSerie(pasta.caminho(), "FFFF", teste::kSenhaCertificado));
  EXPECT_FALSE(ProcurarCertificadoPorSerie(pasta.caminho(), "", teste::kSenhaCertificado));
}

// Root looks in the installed certificates' folder too, which is the service's user's: a link
// there (to a certificate of root's) or a FIFO is passed over, named in the log, and the search
// goes on past them.
TEST(CertificadoTest, PastaDeInstaladosNaoSegueLigacaoNemEsperaFifo) {
  teste::RaizTemporaria raiz;
  teste::PastaTemporaria pasta, deRoot;
  std::filesystem::copy_file(teste::Certificado(0).pfx, deRoot / "a.pfx");
  // The link leads to a readable certificate with the serial searched for, so finding nothing
  // proves the link was not followed.
  std::filesystem::create_symlink(deRoot / "a.pfx", pasta / "a.pfx");
  // Opening a FIFO for reading would block until a writer appears, so it must be skipped without
  // being opened.
  ASSERT_EQ(::mkfifo((pasta / "b.pfx").c_str(), 0600), 0);
  // A certificate after the refused entries is still reached.
  std::filesystem::copy_file(teste::Certificado(1).pfx, pasta / "c.pfx");
  EXPECT_FALSE(ProcurarCertificadoPorSerie(pasta.caminho(), teste::Certificado(0).serie, teste::kSenhaCertificado));
  auto c = ProcurarCertificadoPorSerie(pasta.caminho(), teste::Certificado(1).serie, teste::kSenhaCertificado);
  ASSERT_TRUE(c);
  EXPECT_TRUE(MesmoNumeroSerie(c->NumeroSerie(), teste::Certificado(1).serie));
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("NFCE - certificado instalado recusado: " + (pasta / "a.pfx").string() + " e uma ligacao simbolica"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("NFCE - certificado instalado recusado: " + (pasta / "b.pfx").string() + " nao e um arquivo comum"),
            std::string::npos)
      << log;
}

TEST(FormaPagamentoTest, NomesEIndicadores) {
  using B = TDocumentosFiscaisBusiness;
  // Names are matched exactly: "dinheiro" in lower case is unknown and gives 99, as does "PIX"
  // given on its own.
  const std::pair<const char*, const char*> casos[] = {
      {"DINHEIRO", "01"}, {"CHEQUE", "02"}, {"C", "03"},      {"CARTÃO", "03"}, {"TEF", "03"},
      {"D", "04"},        {"NOTAS", "05"},  {"CARTA", "05"},  {"V", "13"},      {"P", "17"},
      {"L", "18"},        {"CASHBACK", "19"}, {"RESGATE DE PONTOS", "19"},      {"dinheiro", "99"},
      {"PIX", "99"},      {"", "99"},
  };
  for (const auto& [nome, tPag] : casos) EXPECT_EQ(B::getFormaPagamento(nome), tPag) << nome;
  // A transfer's code depends on the details: type 2 with a bank gives 17, type 2 with a blank
  // bank gives 20, and type 1 gives 18.
  const TTransferenciaPagamento pixComBanco{2, "BANCO X"}, pixEstatico{2, " "}, ted{1, "BANCO X"};
  EXPECT_EQ(B::getFormaPagamento("TRANSF", &pixComBanco), "17");
  EXPECT_EQ(B::getFormaPagamento("TRANSF", &pixEstatico), "20");
  EXPECT_EQ(B::getFormaPagamento("TRANSF", &ted), "18");

  // Dates are counted in days, so adding 1 gives the same time the next day.
  const double hoje = CodificarDataHora(PartesDataHora{2024, 5, 10, 15, 0, 0, 0});
  const double amanha = hoje + 1, depois = hoje + 2;
  struct Caso {
    const char* tPag;
    std::optional<double> vencimento;
    std::optional<int> indicador;
  };
  // A due date at most one day ahead (or past) gives indicator 0, two days ahead gives 1; 05 with
  // no due date gives 1, 01 gives 0, and 90 gives no indicator.
  const Caso indicadores[] = {
      {"05", std::nullopt, 1}, {"01", std::nullopt, 0}, {"03", amanha, 0},
      {"03", depois, 1},       {"90", depois, std::nullopt}, {"01", hoje - 3, 0},
  };
  for (const Caso& c : indicadores)
    EXPECT_EQ(B::getIndicadorPagamento(c.tPag, c.vencimento, hoje), c.indicador) << c.tPag;
}

class DocumentosFiscaisBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    // Without a database the base class skips the test, and nothing else may run.
    if (IsSkipped()) return;
    RegistrarEntidade<TEmpresa>();
    CriarTabelas(Banco(), {&DescricaoDe<TEmpresa>()});
    empresa_.unn_ds_cnpj = "12.345.678/0001-95";
    // The trailing blank is there on purpose; InstalaCarregaEConfigura expects the configured
    // state trimmed to "SP".
    empresa_.unn_ds_uf = "SP ";
    empresa_.unn_ds_razao_social = "POSTO DE TESTE LTDA";
    empresa_.unn_ds_nfe_pin = teste::kSenhaCertificado;
    // The certificate stored as the company row keeps it, in base64 lines.
    empresa_.unn_tx_certificado = Base64De(teste::Certificado(0).bytes);
    TEmpresaDao dao(Banco());
    ASSERT_TRUE(dao.incluir(empresa_));
    config_.NFCE_CSC_ID = teste::kIdCsc;
    config_.NFCE_CSC_DESC = teste::kCsc;
    // The addresses file lives under raiz_, alongside the certificate folder the layer writes.
    teste::GravarEnderecosTeste(raiz_.caminho() / "enderecos.ini");
    DefinirArquivoEnderecosNfce(raiz_.caminho() / "enderecos.ini");
  }
  void TearDown() override {
    DefinirArquivoEnderecosNfce({});
    TesteComBanco::TearDown();
  }
  std::string Log() {
    EncerrarLog();
    return teste::LerArquivoInteiro(CaminhoArquivoLog());
  }
  // Reads the company back from the table, so checks see what was written and not the in-memory
  // empresa_.
  TEmpresa Lida() {
    TEmpresaDao dao(Banco());
    return dao.Read(0);
  }

  teste::RaizTemporaria raiz_;
  TEmpresa empresa_;
  TConfigPistaNfce config_;
};

TEST_F(DocumentosFiscaisBancoTest, InstalaCarregaEConfigura) {
  TDocumentosFiscaisBusiness negocio(Banco(), 1, config_);
  TComponenteNfce c;
  // The third argument true is emission, which loads the certificate; CscSoFaltaQuandoValida shows
  // that false leaves it unloaded.
  negocio.CarregarCertificado(c, empresa_, true);
  const auto arquivo = TDocumentosFiscaisBusiness::ArquivoCertificado();
  EXPECT_EQ(arquivo, raiz_.caminho() / "Certificado" / "MIRTELO_AUTOMACAO.pfx");
  // The certificate file is readable only by its owner, and its folder is open only to its owner.
  EXPECT_EQ(Modo(arquivo), 0600u);
  EXPECT_EQ(Modo(arquivo.parent_path()), 0700u);
  EXPECT_EQ(teste::LerArquivoInteiro(arquivo),
            std::string(teste::Certificado(0).bytes.begin(), teste::Certificado(0).bytes.end()));
  ASSERT_TRUE(c.Configuracoes.certificado);
  EXPECT_TRUE(MesmoNumeroSerie(c.Configuracoes.certificado->NumeroSerie(), teste::Certificado(0).serie));
  // The installed-certificate column is updated both in the given object and in the row.
  EXPECT_EQ(empresa_.unn_tx_certificado_instalado, empresa_.unn_tx_certificado);
  EXPECT_EQ(Lida().unn_tx_certificado_instalado, empresa_.unn_tx_certificado);
  EXPECT_EQ(c.Configuracoes.uf, "SP");
  EXPECT_EQ(c.Configuracoes.tpAmb, 1);  // empty NFCE_AMBIENTE: production
  EXPECT_EQ(c.Configuracoes.csc, teste::kCsc);
  EXPECT_EQ(c.Configuracoes.idCsc, teste::kIdCsc);
  // Defaults when the settings give no timeout or retry interval.
  EXPECT_EQ(c.Configuracoes.timeoutMs, 60000);
  EXPECT_EQ(c.Configuracoes.intervaloTentativasMs, 3000);
  const std::string log = Log();
  EXPECT_NE(log.find("NFCE - Certificado carregado"), std::string::npos);
  EXPECT_EQ(log.find(teste::kSenhaCertificado), std::string::npos);
  EXPECT_EQ(log.find(teste::kCsc), std::string::npos);
  // Neither the password, the CSC, nor any stretch of the certificate's base64 may reach the log.
  EXPECT_EQ(log.find(empresa_.unn_tx_certificado.substr(0, 40)), std::string::npos);
}

TEST_F(DocumentosFiscaisBancoTest, CertificadoIgualNaoRegravaTrocadoRegravaSemDesfazerOutraColuna) {
  TDocumentosFiscaisBusiness negocio(Banco(), 1, config_);
  TComponenteNfce c;
  negocio.CarregarCertificado(c, empresa_, true);
  const auto arquivo = TDocumentosFiscaisBusiness::ArquivoCertificado();
  const auto primeiraGravacao = std::filesystem::last_write_time(arquivo);
  // Unchanged: neither the file nor the row is written again.
  std::filesystem::last_write_time(arquivo, primeiraGravacao - std::chrono::hours(1));
  negocio.CarregarCertificado(c, empresa_, true);
  EXPECT_EQ(std::filesystem::last_write_time(arquivo), primeiraGravacao - std::chrono::hours(1));

  // Someone else changes another column of the company meanwhile.
  Banco().Executar("update " + Banco().Identificador(DescricaoDe<TEmpresa>().tabela) + " set " +
                   Banco().Identificador(DescricaoDe<TEmpresa>().PorNome("unn_ds_razao_social")->campo) +
                   " = 'NOVA RAZAO'");
  empresa_.unn_tx_certificado = Base64De(teste::Certificado(1).bytes);
  negocio.CarregarCertificado(c, empresa_, true);
  EXPECT_EQ(teste::LerArquivoInteiro(arquivo),
            std::string(teste::Certificado(1).bytes.begin(), teste::Certificado(1).bytes.end()));
  EXPECT_EQ(Modo(arquivo), 0600u);
  EXPECT_TRUE(MesmoNumeroSerie(c.Configuracoes.certificado->NumeroSerie(), teste::Certificado(1).serie));
  const TEmpresa lida = Lida();
  EXPECT_EQ(lida.unn_tx_certificado_instalado, empresa_.unn_tx_certificado);
  EXPECT_EQ(lida.unn_ds_razao_social, "NOVA RAZAO");
  // No temporary file is left behind.
  int arquivos = 0;
  // Exactly one regular file: the certificate, with no temporary file left beside it.
  for (const auto& e : std::filesystem::directory_iterator(arquivo.parent_path())) arquivos += e.is_regular_file();
  EXPECT_EQ(arquivos, 1);
}

// The certificate's folder is the service's user's, and a process of root issues too: what that
// user puts at the file's name or in the folder's place (a link to a certificate of root's, a
// FIFO, a second name of root's file, a file far larger than any certificate) is refused with the
// place named, never followed, read or waited on. The company's own certificate signs, written
// anew in place of what stood at the name.
TEST_F(DocumentosFiscaisBancoTest, CertificadoNaoSegueOQueOUsuarioPoeNoCaminho) {
  namespace fs = std::filesystem;
  const fs::path arquivo = TDocumentosFiscaisBusiness::ArquivoCertificado();
  const fs::path pasta = arquivo.parent_path();
  const auto& nosso = teste::Certificado(0);
  const auto& deRoot = teste::Certificado(1);
  teste::PastaTemporaria alheia;
  ::chmod(alheia.caminho().c_str(), 0700);
  // Root's certificate under the very file name the layer uses.
  const fs::path outro = alheia / "MIRTELO_AUTOMACAO.pfx";
  fs::copy_file(deRoot.pfx, outro);
  const std::string bytesDeRoot(deRoot.bytes.begin(), deRoot.bytes.end());
  enum class Posto { Ligacao, Fifo, SegundoNome, Grande, PastaLigada };
  struct Caso {
    const char* nome;
    Posto posto;
    fs::path lugar;
    const char* motivo;
  } casos[] = {
      {"ligacao", Posto::Ligacao, arquivo, "e uma ligacao simbolica"},
      {"fifo", Posto::Fifo, arquivo, "nao e um arquivo comum"},
      {"segundo nome", Posto::SegundoNome, arquivo, "tem mais de um nome (ligacao fisica)"},
      {"grande", Posto::Grande, arquivo, "passa de 1 MiB"},
      {"pasta ligada", Posto::PastaLigada, pasta, "e uma ligacao simbolica"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts without the certificate folder, so the install below writes it afresh.
    fs::remove_all(pasta);
    TDocumentosFiscaisBusiness negocio(Banco(), 1, config_);
    {
      TComponenteNfce instalacao;  // the row says the certificate stands in the file from here on
      negocio.CarregarCertificado(instalacao, empresa_, true);
    }
    switch (c.posto) {
      case Posto::Ligacao:
        fs::remove(arquivo);
        fs::create_symlink(outro, arquivo);
        break;
      case Posto::Fifo:
        fs::remove(arquivo);
        ASSERT_EQ(::mkfifo(arquivo.c_str(), 0600), 0);
        break;
      case Posto::SegundoNome:
        fs::remove(arquivo);
        fs::create_hard_link(outro, arquivo);
        break;
      case Posto::Grande:
        // 2u << 20 is 2 MiB of zeros, over the 1 MiB the layer allows.
        teste::GravarArquivo(arquivo, std::string(2u << 20, '\0'));
        break;
      case Posto::PastaLigada:
        fs::remove_all(pasta);
        // The whole folder is replaced by a link to the other folder.
        fs::create_symlink(alheia.caminho(), pasta);
        break;
    }
    teste::ApagarLog();
    TComponenteNfce componente;
    negocio.CarregarCertificado(componente, empresa_, true);
    ASSERT_TRUE(componente.Configuracoes.certificado);
    EXPECT_TRUE(MesmoNumeroSerie(componente.Configuracoes.certificado->NumeroSerie(), nosso.serie));
    // Root's own file is as it was, and nothing was made beside it.
    EXPECT_EQ(teste::LerArquivoInteiro(outro), bytesDeRoot);
    // The other folder still holds only root's file, so nothing was written through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(alheia.caminho()), fs::directory_iterator()), 1);
    const std::string log = teste::LerLog();
    EXPECT_NE(log.find("NFCE - certificado recusado: " + c.lugar.string() + " " + c.motivo), std::string::npos) << log;
    // With the folder itself linked, nothing is installed and that is logged; the link is removed
    // before the next case.
    if (c.posto == Posto::PastaLigada) {
      EXPECT_NE(log.find("NFCE - certificado nao instalado em " + arquivo.string()), std::string::npos) << log;
      fs::remove(pasta);
    } else {
      // Otherwise what stood at the name is replaced by a regular file holding the company's
      // certificate.
      EXPECT_EQ(fs::symlink_status(arquivo).type(), fs::file_type::regular);
      EXPECT_EQ(teste::LerArquivoInteiro(arquivo), std::string(nosso.bytes.begin(), nosso.bytes.end()));
    }
  }
}

TEST_F(DocumentosFiscaisBancoTest, Ambientes) {
  struct Caso {
    std::string ambiente, cnpjResponsavel;
    int tpAmb;
  };
  const Caso casos[] = {
      {"", "", 1}, {"1", "", 1}, {"2", "", 2}, {"3", "", 1}, {"", "12345678000195", 2},
      {"1", "12.345.678/0001-95", 2}, {"1", "99999999000199", 1},
  };
  for (const Caso& caso : casos) {
    TConfigPistaNfce config = config_;
    config.NFCE_AMBIENTE = caso.ambiente;
    TDocumentosFiscaisBusiness negocio(Banco(), 1, config, caso.cnpjResponsavel);
    TComponenteNfce c;
    negocio.CarregarCertificado(c, empresa_, false);
    EXPECT_EQ(c.Configuracoes.tpAmb, caso.tpAmb) << "'" << caso.ambiente << "' " << caso.cnpjResponsavel;
  }
  TDocumentosFiscaisBusiness negocio(Banco(), 1, config_);
  TComponenteNfce c;
  const TEmitenteNfe homologacao{"N", "PR", ""};
  // Passing an issuer and true as the last argument also yields homologation.
  negocio.CarregarCertificado(c, empresa_, false, &homologacao, true);
  EXPECT_EQ(c.Configuracoes.tpAmb, 2);
}

TEST_F(DocumentosFiscaisBancoTest, CscSoFaltaQuandoValida) {
  TConfigPistaNfce config = config_;
  // A CSC of blanks counts as none.
  config.NFCE_CSC_DESC = "  ";
  TDocumentosFiscaisBusiness negocio(Banco(), 1, config);
  TComponenteNfce impressao;
  // Printing neither needs the CSC nor fails without it.
  EXPECT_NO_THROW(negocio.CarregarCertificado(impressao, empresa_, false));
  EXPECT_FALSE(impressao.Configuracoes.certificado);  // printing does not load the key
  TComponenteNfce emissao;
  try {
    negocio.CarregarCertificado(emissao, empresa_, true);
    FAIL() << "sem falha";
  } catch (const ErroFiscal& e) {
    // The exception carries the accented text, and the log records it without accents.
    EXPECT_STREQ(e.what(), "CSC não configurado!");
  }
  EXPECT_NE(Log().find("CSC nao configurado!"), std::string::npos);
}

TEST_F(DocumentosFiscaisBancoTest, CertificadoRuimCaiNoInstaladoPorSerie) {
  // The company's own certificate cannot be opened, so the layer turns to the installed ones.
  empresa_.unn_ds_nfe_pin = "senha-que-nao-abre";
  const auto pasta = TDocumentosFiscaisBusiness::PastaCertificadosInstalados();
  std::filesystem::create_directories(pasta);
  std::filesystem::copy_file(teste::Certificado(1).pemComChave, pasta / "loja.pem");
  struct Caso {
    std::string serieConfig, serieEmpresa;
    bool achado;
  };
  // The serial from the POS settings, when given, is tried; otherwise the company's; an unknown
  // serial leaves no certificate.
  const Caso casos[] = {
      {teste::Certificado(1).serie, "", true},
      {"", teste::Certificado(1).serie, true},
      {"", "ABCDEF", false},
  };
  for (const Caso& caso : casos) {
    TConfigPistaNfce config = config_;
    config.NFCE_CERTIFICADO_SERIE = caso.serieConfig;
    empresa_.unn_ds_nfe_certificado = caso.serieEmpresa;
    TDocumentosFiscaisBusiness negocio(Banco(), 1, config);
    TComponenteNfce c;
    negocio.CarregarCertificado(c, empresa_, true);
    EXPECT_EQ(static_cast<bool>(c.Configuracoes.certificado), caso.achado) << caso.serieConfig;
    // The origin is Instalado even when nothing was found.
    EXPECT_EQ(c.Configuracoes.origem, OrigemCertificado::Instalado);
    EXPECT_TRUE(c.Configuracoes.forcarTls12);  // SP
  }
  const std::string log = Log();
  EXPECT_NE(log.find("NFCE - Erro SSL.CarregarCertificado: Certificado invalido ou senha incorreta"),
            std::string::npos);
  EXPECT_NE(log.find("NFCE - Carregando certificado instalado"), std::string::npos);
  EXPECT_EQ(log.find("senha-que-nao-abre"), std::string::npos);
}

TEST_F(DocumentosFiscaisBancoTest, EnvioSincronoPorEstadoEAmbiente) {
  TComponenteNfce c;
  c.Documento.ide.mod = 65;
  c.Documento.emit.enderEmit.UF = "SP";
  // Homologation, which decides which parametros_sefaz row applies.
  c.Configuracoes.tpAmb = 2;
  // Without the table the read fails: the default stands.
  EXPECT_TRUE(TDocumentosFiscaisBusiness::EnvioSincrono(c, Banco(), true));
  EXPECT_FALSE(TDocumentosFiscaisBusiness::EnvioSincrono(c, Banco(), false));
  Banco().Executar(
      "create table parametros_sefaz (psf_ds_uf varchar(2), psf_bl_producao boolean, "
      "psf_bl_nfce_sincrono boolean, psf_bl_nfe_sincrono boolean, psf_cd_id_csrt integer, "
      "psf_ds_hash_csrt varchar(60))");
  // Without a row for the state and environment.
  Banco().Executar("insert into parametros_sefaz values ('SP', true, false, false, 3, 'OUTRO')");
  EXPECT_TRUE(TDocumentosFiscaisBusiness::EnvioSincrono(c, Banco(), true));
  EXPECT_EQ(c.Configuracoes.idCsrt, 0);
  // Columns: state, production, NFC-e synchronous, NF-e synchronous, CSRT id, CSRT. This
  // homologation row matches and gives the CSRT to the configuration.
  Banco().Executar("insert into parametros_sefaz values ('SP', false, false, true, 1, '" +
                   std::string(teste::kCsrt) + "')");
  // Model 65 reads the NFC-e column, here false, whatever the default.
  EXPECT_FALSE(TDocumentosFiscaisBusiness::EnvioSincrono(c, Banco(), true));
  EXPECT_EQ(c.Configuracoes.idCsrt, 1);
  EXPECT_EQ(c.Configuracoes.csrt, teste::kCsrt);
  c.Documento.ide.mod = 55;
  // Model 55 reads the NF-e column of the same row.
  EXPECT_TRUE(TDocumentosFiscaisBusiness::EnvioSincrono(c, Banco(), false));
  // A state that would change the statement is only a value.
  c.Documento.emit.enderEmit.UF = "SP' or '1'='1";
  // No state matches that text, so the default, false, is returned.
  EXPECT_FALSE(TDocumentosFiscaisBusiness::EnvioSincrono(c, Banco(), false));
  const std::string log = Log();
  EXPECT_NE(log.find("Envio documento fiscal modelo 65: Assincrono"), std::string::npos);
  EXPECT_NE(log.find("Envio documento fiscal modelo 55: Sincrono"), std::string::npos);
  EXPECT_EQ(log.find(teste::kCsrt), std::string::npos);
}

TEST_F(DocumentosFiscaisBancoTest, VersoesDoQrCode) {
  TComponenteNfce c;
  c.Documento = teste::DocumentoExemplo();
  c.Configuracoes.csc = teste::kCsc;
  c.Configuracoes.idCsc = teste::kIdCsc;
  // The reference is computed with the component's own version, V200.
  const std::string esperado = c.CalcularQrCode();
  for (const char* versao : {"", "0", "2", "1", "3", " 2", "x"}) {
    TConfigPistaNfce config;
    config.NFCE_VERSAO_QRCODE = versao;
    // Every setting, blank, unknown or unsupported, gives the same address as the reference.
    EXPECT_EQ(TDocumentosFiscaisBusiness::getUrlQrCode(c, config), esperado) << versao;
    EXPECT_EQ(c.Configuracoes.versaoQrCode, VersaoQrCode::V200);  // restored
  }
  // An unsupported version number is logged; text that is not a number is not checked here.
  EXPECT_NE(Log().find("NFCE - QR code versao 3 nao suportada"), std::string::npos);
}

TEST_F(DocumentosFiscaisBancoTest, CreateLeAsConfiguracoesDoPdv) {
  RegistrarEntidade<TPdv>();
  CriarTabelas(Banco(), {&DescricaoDe<TPdv>()});
  Banco().Executar(OverlayDe("configpista"));
  Banco().Executar("INSERT INTO pdv (idq, codpdv) VALUES (7, '007'), (8, '008')");
  Banco().Executar("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao, valor_padrao) "
                   "VALUES ('007', 'NFCE', 'NFCE_CSC_ID', '" + std::string(teste::kIdCsc) + "', NULL), "
                   "('007', 'NFCE', 'NFCE_CSC_DESC', '" + std::string(teste::kCsc) + "', NULL), "
                   "('007', 'NFCE', 'NFCE_AMBIENTE', ' ', '2'), "
                   "('008', 'NFCE', 'NFCE_AMBIENTE', '2', NULL)");
  const auto negocio = TDocumentosFiscaisBusiness::Create(Banco(), 7);
  EXPECT_EQ(negocio->FCodPDv, 7);
  TComponenteNfce c;
  negocio->CarregarCertificado(c, empresa_, true);
  EXPECT_EQ(c.Configuracoes.csc, teste::kCsc);
  EXPECT_EQ(c.Configuracoes.idCsc, teste::kIdCsc);
  // A blank value falls back to valor_padrao.
  EXPECT_EQ(c.Configuracoes.tpAmb, 2);  // the key's default
  // Another POS's settings, and none for a POS without rows.
  TComponenteNfce outro;
  EXPECT_NO_THROW(TDocumentosFiscaisBusiness::Create(Banco(), 8)->CarregarCertificado(outro, empresa_, false));
  EXPECT_EQ(outro.Configuracoes.tpAmb, 2);
  try {
    TComponenteNfce semLinhas;
    // POS 9 has no rows, so no CSC is configured and emission fails.
    TDocumentosFiscaisBusiness::Create(Banco(), 9)->CarregarCertificado(semLinhas, empresa_, true);
    FAIL() << "sem falha";
  } catch (const ErroFiscal& e) {
    EXPECT_STREQ(e.what(), "CSC não configurado!");
  }
  EXPECT_EQ(Log().find(teste::kCsc), std::string::npos);
}

}  // namespace
}  // namespace vorzo::fiscal
