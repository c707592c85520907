// The sale operations end to end: the real executable, copied under a name of its own into a
// temporary root, serving on a free loopback port against a station schema of the test
// PostgreSQL, with the fake tax authority and the loopback receipt printer in this process; called
// by python3-zeep and by raw envelopes. Also the replay of a stored package.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "CasosGerarVenda.hpp"
#include "support/ClusterProprio.hpp"
#include "support/CorteNoCommit.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/SefazFalsa.hpp"
#include "support/SystemctlFalso.hpp"
#include "support/ServidorTeste.hpp"
#include "support/ServicoVendasTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
namespace e = teste::estacao;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using teste::Aguardar;
using teste::RespostaSefaz;
using teste::ServicoSefaz;

constexpr const char* kOk = "{\"RET\":0}";
constexpr const char* kCnpjCliente = "11.444.777/0001-61";
constexpr const char* kMensagemReserva = "Esse abastecimento foi utilizado pelo pdv:";

std::string Falha(const std::string& mensagem) { return json{{"RET", 1}, {"MEN", mensagem}}.dump(); }
std::string IdVenda(const std::string& referencia) {
  return "{\"RET\": 0, \"OBJ\": {\"id_venda\":\"" + referencia + "\"}}";
}
using teste::Contem;

// The receipt of an authorised NFC-e as the printer got it: the printer's status read first, then
// the document: its key in groups of four, its protocol, and each payment with its value.
void ReciboImpresso(const std::string& impresso, const std::string& chave, const std::string& protocolo,
                    const std::vector<std::string>& pagamentos) {
  EXPECT_EQ(impresso.rfind("\x10\x04\x01", 0), 0u) << impresso.substr(0, 20);
  std::string grupos;
  for (size_t i = 0; i < 24; i += 4) grupos += (i ? " " : "") + chave.substr(i, 4);
  EXPECT_TRUE(Contem(impresso, grupos)) << grupos << "\n" << impresso;
  EXPECT_TRUE(Contem(impresso, "Protocolo de Autoriza")) << impresso;
  EXPECT_TRUE(Contem(impresso, protocolo)) << protocolo << "\n" << impresso;
  for (const std::string& p : pagamentos) EXPECT_TRUE(Contem(impresso, p)) << p << "\n" << impresso;
}

fs::path ClienteZeepLote() { return fs::path(__FILE__).parent_path() / "clientes" / "zeep_lote.py"; }

// The station of the fixture behind the running service.
class VendasPontaAPonta : public teste::TesteServicoVendas {
 protected:
  void GravarPdvIni(const std::string& pdv) {
    const fs::path ini = raiz_.caminho() / "Conf" / "Pdv.ini";
    teste::GravarArquivo(ini.string() + ".novo", "[CONFIGURA\xC7\xC3O]\r\nPDV=" + pdv + "\r\n");
    fs::rename(ini.string() + ".novo", ini);
  }

  // Every call through one python3-zeep client built from the service's own WSDL.
  std::vector<std::string> Zeep(const std::vector<std::pair<std::string, std::string>>& chamadas) {
    json lista = json::array();
    for (const auto& [funcao, pacote] : chamadas) lista.push_back({funcao, pacote});
    teste::GravarArquivo(pasta_ / "chamadas.json", lista.dump());
    const std::string wsdl = "http://127.0.0.1:" + std::to_string(porta_) + "/wsdl/IZelvanoVorzoServer";
    teste::Processo p({"/usr/bin/python3", ClienteZeepLote().string(), wsdl, (pasta_ / "chamadas.json").string()},
                      {"VORZO_TOKEN=" + token_, "PYTHONDONTWRITEBYTECODE=1"}, pasta_ / "zeep.txt");
    EXPECT_TRUE(p.Esperar(300s));
    const std::string saida = teste::LerArquivoInteiro(pasta_ / "zeep.txt");
    EXPECT_EQ(p.Codigo(), 0) << saida;
    std::vector<std::string> respostas;
    try {
      for (const auto& r : json::parse(saida)) respostas.push_back(r.get<std::string>());
    } catch (const std::exception& ex) {
      ADD_FAILURE() << ex.what() << "\n" << saida;
    }
    EXPECT_EQ(respostas.size(), chamadas.size());
    respostas.resize(chamadas.size());
    return respostas;
  }

  // What the printer got from `desde` on, once `marca` is among it (or after a few seconds).
  std::string Impresso(size_t desde, const std::string& marca) {
    std::string texto;
    Aguardar(
        [&] {
          texto = impressora_.Recebido().substr(desde);
          return Contem(texto, marca);
        },
        5s);
    return texto;
  }
  int Quantas(const std::string& tabela) { return std::stoi(Campo("SELECT count(*) FROM " + tabela)); }
  // Nothing of a refused call: no staged row, no claim, no sale.
  void NadaGravado(const std::string& contexto) {
    for (const char* tabela : {"venda_mobile", "venda_mobile_item", "venda_mobile_transacao", "pedido", "itemped",
                               "formaspagrecebida", "financeiro", "cartes", "nfce", "pedido_endereco"}) {
      EXPECT_EQ(Quantas(tabela), 0) << contexto << ": " << tabela;
    }
    EXPECT_EQ(Campo("SELECT count(*) FROM abastecimentos WHERE tipo IS NOT NULL OR imprimiu IS NOT NULL"), "0")
        << contexto;
  }

  // The sale's NFC-e as the authority received it: accepted, valid, signed and keyed by its
  // number; the row and the sale's QR code as an authorised document leaves them.
  void NfceAutorizada(const std::string& venda) {
    SCOPED_TRACE("NFC-e da venda " + venda);
    const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + venda + "'";
    ASSERT_EQ(Campo("SELECT nfc_fl_status" + filtro), "A") << Campo("SELECT nfc_tx_motivo" + filtro);
    const std::string chave = Campo("SELECT nfc_ds_chave" + filtro);
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(chave.substr(20, 2), "65");
    EXPECT_EQ(std::stoi(chave.substr(25, 9)), std::stoi(Campo("SELECT nfc_cd_nota" + filtro)));
    bool achada = false;
    for (const teste::PedidoSefaz& p : sefaz_.Pedidos(ServicoSefaz::Autorizacao)) {
      if (p.chave != chave) continue;
      achada = true;
      EXPECT_EQ(p.recusa, "");
      EXPECT_TRUE(p.errosEsquema.empty()) << p.errosEsquema.front();
      EXPECT_TRUE(p.assinaturaValida);
      EXPECT_TRUE(p.chaveConfere);
    }
    EXPECT_TRUE(achada);
    EXPECT_EQ(Campo("SELECT nfc_ds_xml LIKE '<nfeProc%'" + filtro), "t");
    const std::string qr = Campo("SELECT ven_tx_url_qrcode FROM pedido WHERE codi = '" + venda + "'");
    EXPECT_TRUE(Contem(qr, chave)) << qr;
    EXPECT_EQ(qr, Campo("SELECT nfc_tx_url_qrcode" + filtro));
  }

  // The service started by that command line (the service's arguments appended) and listening.
  void IniciarPor(std::vector<std::string> linha, const std::vector<std::string>& ambiente) {
    porta_ = teste::PortaLivre();
    for (const std::string& a : e::ArgumentosServicoVendas(porta_)) linha.push_back(a);
    servidor_ = std::make_unique<teste::Processo>(linha, ambiente, pasta_ / "saida.txt");
    ASSERT_TRUE(Aguardar([&] { return teste::PortaAceita(porta_) || !servidor_->Vivo(); }, 30s));
    ASSERT_TRUE(servidor_->Vivo()) << teste::LerArquivoInteiro(pasta_ / "saida.txt") << Log();
  }
  // A model-65 sale of one of the seller's fuelings, its document authorised; the service stopped.
  void VendaAutorizadaEParada(int32_t registro) {
    AbastecimentoDoVendedor(8, 6, registro);
    const std::string resposta = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", registro}}.dump());
    const std::string codi = Campo("SELECT max(codi::integer) FROM pedido");
    EXPECT_EQ(resposta, IdVenda(codi)) << Log();
    NfceAutorizada(codi);
    Parar();
  }
};

// ---- The service answers at all ----

TEST_F(VendasPontaAPonta, ServicoDaEstacaoRespondePorZeepEPorEnvelope) {
  Iniciar();
  EXPECT_EQ(Zeep({{"PING", "{}"}}), std::vector<std::string>{kOk});
  EXPECT_EQ(Chamar("PING", "{}"), kOk);
  Parar();
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoIniciar - Fim")) << log;
  EXPECT_EQ(Campo("SELECT count(*) FROM sistema_registro"), "1");
}


// ---- Each operation's main path ----

// One fueling on a customer's term: notes, then card. The answer, the staged rows, the sale with
// its item, payment line and receivable, the sold and sealed fueling, the NFC-e authorised; no
// receipt and no promissory note (this operation prints neither, even where the note is due).
TEST_F(VendasPontaAPonta, GerarVendaEmNotasEEmCartao) {
  Configurar("PDV", "IMPRIMI_PROMISSORIA", "SIM");
  struct Caso {
    const char* nome;
    json extra;
    const char* prazo;
    const char* transacao;  // tipo|texts|fl_tipo|nsu|nsu autorizadora
    int financeiro, cartoes;
  };
  const std::vector<Caso> casos = {
      {"notas", json::object(), "005", "6|Vorzo|C|null|null", 1, 0},
      {"cartao", {{"BANDEIRA", "VISA"}, {"AUTORIZACAO", "AUT-778"}}, "011", "1|VISA|C|AUT-778|AUT-778", 0, 1},
  };
  Iniciar();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql("DELETE FROM venda_mobile_transacao; DELETE FROM venda_mobile_item; DELETE FROM venda_mobile; "
        "DELETE FROM pedido_endereco");
    const int32_t id = AbastecimentoDoVendedor(20, 6);
    json pacote = {{"ABT_CD_ABASTECIMENTO", id}, {"CNPJ", kCnpjCliente}, {"TP_VENDA", c.prazo == std::string("005") ? "N" : "C"},
                   {"KM", "12345"}, {"PLACA", "ABC1D23"}, {"vmo_vl_venda", 120}};
    pacote.update(c.extra);
    EXPECT_EQ(Zeep({{"GERAR_VENDA", pacote.dump()}}), std::vector<std::string>{kOk});

    const std::string codi = Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile");
    ASSERT_NE(codi, "null");
    EXPECT_EQ(Linhas("SELECT vmo_ds_cliente_referencia, vmo_cd_funcionario, vmo_cd_pdv, vmo_cd_caixa, "
                     "vmo_fl_situacao, vmo_bl_venda_gerada, vmo_cd_km, trim(vmo_ds_placa), vmo_vl_venda FROM venda_mobile"),
              "00002|1|5|31|C|t|12345|ABC1D23|120.00\n");
    // Today and now at the station (the service runs on its local time).
    EXPECT_EQ(Campo("SELECT vmo_dt_venda = (now() AT TIME ZONE 'America/Sao_Paulo')::date AND "
                    "abs(extract(epoch FROM vmo_ts_evento - (now() AT TIME ZONE 'America/Sao_Paulo'))) < 120 "
                    "FROM venda_mobile"),
              "t");
    EXPECT_EQ(Linhas("SELECT vmi_cd_abastecimento, vmi_cd_produto, vmi_vl_quantidade, vmi_vl_unitario, vmi_vl_item, "
                     "coalesce(vmi_vl_desconto, 0) FROM venda_mobile_item"),
              std::to_string(id) + "|10|20.000|6.000|120.00|0.00\n");
    EXPECT_EQ(Linhas("SELECT vmc_cd_tipo_transacao, vmc_tx_cupom_cliente, vmc_fl_tipo, vmc_cd_nsu, vmc_cd_nsu_autorizadora, "
                     "vmc_cd_parcela, vmc_fl_status, vmc_fl_status_operadora, vmc_cd_bandeira, vmc_bl_impresso, "
                     "vmc_bl_pago_lio, vmc_bl_gerada_api, vmc_vl_transacao FROM venda_mobile_transacao"),
              std::string(c.transacao) + "|1|S|S|1|t|f|t|120.00\n");
    // The seven texts carry the same brand text.
    EXPECT_EQ(Campo("SELECT count(DISTINCT t) FROM venda_mobile_transacao, LATERAL (VALUES (vmc_tx_cupom_cliente), "
                    "(vmc_tx_cupom_reduzido), (vmc_tx_cupom_estabelecimento), (vmc_tx_retorno_operadora), "
                    "(vmc_tx_menssagem), (vmc_tx_cartao), (vmc_tx_bandeira)) AS x(t)"),
              "1");

    EXPECT_EQ(Linhas("SELECT clie, valortotal, placa, km, ven_ds_modelo, vendedor FROM pedido WHERE codi = '" + codi + "'"),
              "00002|120|ABC1D23|12345|65|0001\n");
    EXPECT_EQ(Linhas("SELECT codpec, quant, valunit, valitem, idabast FROM itemped WHERE pedido = '" + codi + "'"),
              "00010|20|6|120|" + std::to_string(id) + "\n");
    EXPECT_EQ(Linhas("SELECT imprimiu, tipo, docu FROM abastecimentos WHERE controle = " + std::to_string(id)),
              "S|5|" + codi + "\n");
    EXPECT_TRUE(SeloConfere(id));
    EXPECT_EQ(Linhas("SELECT codpra, valor FROM formaspagrecebida WHERE pedido = '" + codi + "'"),
              std::string(c.prazo) + "|120\n");
    EXPECT_EQ(Quantas("financeiro WHERE docu = '" + codi + "'"), c.financeiro);
    EXPECT_EQ(Quantas("cartes WHERE docu = '" + codi + "'"), c.cartoes);
    if (c.financeiro) {
      EXPECT_EQ(Linhas("SELECT clie, valor, prazo FROM financeiro WHERE docu = '" + codi + "'"), "00002|120|005\n");
    }
    if (c.cartoes) {
      EXPECT_EQ(Linhas("SELECT codcli, valor, autoriza FROM cartes WHERE docu = '" + codi + "'"), "00002|120|AUT-778\n");
    }
    // The buyer: the customer's document and trade name, its address.
    EXPECT_EQ(Linhas("SELECT pee_ds_cnpj_cpf, pee_ds_cliente_nome, pee_ds_endereco, pee_ds_numero, pee_ds_cidade, "
                     "pee_cd_cidade FROM pedido_endereco WHERE pee_ds_pedido = '" + codi + "'"),
              std::string(kCnpjCliente) + "|TRANSPORTES ALFA|Rua Direita|10|São Paulo|3550308\n");
    NfceAutorizada(codi);
  }
  Parar();
  EXPECT_EQ(impressora_.Conexoes(), 0);
}


// Two fuelings by their controller record numbers, a product at 2 x 3.50, cash and card, sold to
// the consumer with the buyer's document masked. Printed by default, the receipt and nothing
// else (the note is not due); with "IMPRIMIR" false and a cash line on a credit term, only the
// promissory note.
TEST_F(VendasPontaAPonta, GerarVendaCompletaComDoisAbastecimentosProdutoDinheiroECartao) {
  Sql("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
  Configurar("PDV", "IMPRIMI_PROMISSORIA", "SIM");
  struct Caso {
    const char* nome;
    json imprimir;  // null: absent
    bool notaDevida;
    bool recibo;
  };
  const std::vector<Caso> casos = {{"imprime por padrao", nullptr, false, true},
                                   {"sem imprimir, nota devida", false, true, false}};
  Iniciar();
  int32_t registro = 7000;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql("DELETE FROM venda_mobile_transacao; DELETE FROM venda_mobile_item; DELETE FROM venda_mobile");
    if (c.notaDevida) {
      // The cash line's term is a credit term; the consumer's cash term is another one.
      Sql("UPDATE prazos SET tpprazo = 'NOTAS' WHERE codpra = '001'");
      Sql("INSERT INTO prazos (idq, codpra, nompra, praven, tpprazo, ativo, pradias, pra_cd_qtd_parcelas) VALUES "
          "(7, '007', 'DINHEIRO', 'C', 'DINHEIRO', 'S', 0, 1)");
      Sql("INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES ('00001', '007', 'N')");
    }
    const int32_t a1 = AbastecimentoDoVendedor(10, 6, ++registro);
    const int32_t r1 = registro;
    const int32_t a2 = AbastecimentoDoVendedor(5, 6, ++registro);
    const int32_t r2 = registro;
    json pacote = {{"CPF_FUNCIONARIO", "52998224725"},
                   {"KM", "777"},
                   {"PLACA", "XYZ9K88"},
                   {"ABASTECIMENTOS", {{{"CODIGO", std::to_string(r1)}}, {{"CODIGO", r2}}}},
                   {"PRODUTOS", {{{"CODIGO", e::kAgua}, {"QUANTIDADE", 2}, {"VALOR_UNITARIO", 3.5}}}},
                   {"PAGAMENTOS",
                    {{{"TIPO", "DINHEIRO"}, {"VALOR", 47}},
                     {{"TIPO", "CARTAO"}, {"BANDEIRA", "VISA"}, {"VALOR", 50}, {"AUTORIZACAO", "AUT-1"}, {"NSU", "NSU-1"},
                      {"TIPO_CARTAO", "C"}}}},
                   {"CLIENTE", {{"CNPJ_CPF", "12345678909"}, {"NOME", "FULANO DE TAL"}}}};
    if (!c.imprimir.is_null()) pacote["IMPRIMIR"] = c.imprimir;
    const std::size_t impressoAntes = impressora_.Recebido().size();
    const std::string resposta = Chamar("GERAR_VENDA_COMPLETA", pacote.dump());

    const std::string codi = Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile");
    ASSERT_NE(codi, "null") << resposta;
    EXPECT_EQ(resposta, IdVenda(codi));
    EXPECT_EQ(Linhas("SELECT vmo_ds_cliente_referencia, vmo_cd_funcionario, vmo_cd_pdv, vmo_cd_caixa, vmo_fl_situacao, "
                     "vmo_bl_venda_gerada, vmo_cd_km, trim(vmo_ds_placa), vmo_vl_venda FROM venda_mobile"),
              "00001|1|5|31|C|t|777|XYZ9K88|97.00\n");
    EXPECT_EQ(Linhas("SELECT coalesce(vmi_cd_abastecimento, 0), vmi_cd_produto, vmi_vl_quantidade, vmi_vl_unitario, "
                     "vmi_vl_item FROM venda_mobile_item ORDER BY vmi_cd_venda_mobile_item"),
              std::to_string(a1) + "|10|10.000|6.000|60.00\n" + std::to_string(a2) + "|10|5.000|6.000|30.00\n" +
                  "0|20|2.000|3.500|7.00\n");
    EXPECT_EQ(Linhas("SELECT vmc_cd_tipo_transacao, vmc_tx_bandeira, vmc_tx_cupom_cliente, vmc_fl_tipo, "
                     "coalesce(vmc_cd_nsu, ''), coalesce(vmc_cd_nsu_autorizadora, ''), vmc_vl_transacao "
                     "FROM venda_mobile_transacao ORDER BY vmc_cd_venda_mobile_transacao"),
              "3|NAO INFORMADO|NAO INFORMADO|L|||47.00\n1|VISA|VISA|C|NSU-1|AUT-1|50.00\n");

    EXPECT_EQ(Linhas("SELECT clie, valortotal, placa, km, ven_ds_modelo FROM pedido WHERE codi = '" + codi + "'"),
              "00001|97|XYZ9K88|777|65\n");
    EXPECT_EQ(Linhas("SELECT codpec, quant, valitem, coalesce(idabast, 0) FROM itemped WHERE pedido = '" + codi +
                     "' ORDER BY controle"),
              "00010|10|60|" + std::to_string(a1) + "\n00010|5|30|" + std::to_string(a2) + "\n00020|2|7|0\n");
    for (const int32_t a : {a1, a2}) {
      EXPECT_EQ(Linhas("SELECT imprimiu, tipo, docu FROM abastecimentos WHERE controle = " + std::to_string(a)),
                "S|5|" + codi + "\n");
      EXPECT_TRUE(SeloConfere(a)) << a;
    }
    EXPECT_EQ(Linhas("SELECT valor, codadm FROM formaspagrecebida WHERE pedido = '" + codi + "' ORDER BY id"),
              "47|null\n50|010\n");
    EXPECT_EQ(Linhas("SELECT valor, autoriza FROM cartes WHERE docu = '" + codi + "'"), "50|AUT-1\n");
    EXPECT_EQ(Linhas("SELECT pee_ds_cnpj_cpf, pee_ds_cliente_nome FROM pedido_endereco WHERE pee_ds_pedido = '" + codi +
                     "'"),
              "123.456.789-09|FULANO DE TAL\n");
    NfceAutorizada(codi);

    const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + codi + "'";
    const std::string protocolo = Campo("SELECT nfc_ds_protocolo" + filtro);
    const std::string impresso = Impresso(impressoAntes, c.recibo ? protocolo : "RECEBI AS MERCADORIAS CITADAS");
    if (c.recibo) {
      ReciboImpresso(impresso, Campo("SELECT nfc_ds_chave" + filtro), protocolo,
                     {"Dinheiro                                   47,00", "Aut:AUT-1", "50,00"});
    } else {
      EXPECT_FALSE(Contem(impresso, "DOCUMENTO AUXILIAR DA NOTA FISCAL")) << impresso;
    }
    EXPECT_EQ(Contem(impresso, "RECEBI AS MERCADORIAS CITADAS"), c.notaDevida) << impresso;
  }
}

// One fueling paid through the wallet service, found by its controller record number, sold to the
// consumer; the receipt always printed.
TEST_F(VendasPontaAPonta, GerarVendaIdAbastecimentoPelaCarteira) {
  const int32_t id = AbastecimentoDoVendedor(12.5, 6, 9101);
  Iniciar();
  const json pacote = {{"ID_ABASTECIMENTO", "9101"}, {"ID_VENDA_XULIZ", "XZ-5521"}, {"CPF_CNPJ", "99999999999"},
                       {"CLIENTE", {{"CNPJ_CPF", "123.456.789-09"}, {"NOME", "FULANO DE TAL"}}}};
  const std::vector<std::string> respostas = Zeep({{"GERAR_VENDA_ID_ABASTECIMENTO", pacote.dump()}});

  const std::string codi = Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile");
  ASSERT_NE(codi, "null") << respostas[0];
  EXPECT_EQ(respostas[0], IdVenda(codi));
  EXPECT_EQ(Linhas("SELECT vmo_ds_cliente_referencia, vmo_cd_funcionario, vmo_cd_pdv, vmo_cd_caixa, vmo_fl_situacao, "
                   "vmo_bl_venda_gerada, vmo_vl_venda FROM venda_mobile"),
            "00001|1|5|31|C|t|75.00\n");
  EXPECT_EQ(Linhas("SELECT vmi_cd_abastecimento, vmi_cd_produto, vmi_vl_quantidade, vmi_vl_item FROM venda_mobile_item"),
            std::to_string(id) + "|10|12.500|75.00\n");
  EXPECT_EQ(Linhas("SELECT vmc_cd_tipo_transacao, vmc_tx_bandeira, vmc_fl_tipo, vmc_cd_nsu, vmc_cd_nsu_autorizadora, "
                   "vmc_vl_transacao FROM venda_mobile_transacao"),
            "1|XULIZ|L|XZ-5521|XZ-5521|75.00\n");
  EXPECT_EQ(Linhas("SELECT clie, valortotal, ven_ds_modelo FROM pedido WHERE codi = '" + codi + "'"), "00001|75|65\n");
  EXPECT_EQ(Linhas("SELECT imprimiu, tipo, docu FROM abastecimentos WHERE controle = " + std::to_string(id)),
            "S|5|" + codi + "\n");
  EXPECT_TRUE(SeloConfere(id));
  EXPECT_EQ(Linhas("SELECT pee_ds_cnpj_cpf, pee_ds_cliente_nome FROM pedido_endereco WHERE pee_ds_pedido = '" + codi + "'"),
            "123.456.789-09|FULANO DE TAL\n");
  NfceAutorizada(codi);
  const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + codi + "'";
  const std::string protocolo = Campo("SELECT nfc_ds_protocolo" + filtro);
  const std::string impresso = Impresso(0, protocolo);
  ReciboImpresso(impresso, Campo("SELECT nfc_ds_chave" + filtro), protocolo,
                 {"Aut:XZ-5521       75,00"});
  // No promissory note: the wallet is no credit term.
  EXPECT_FALSE(Contem(impresso, "RECEBI AS MERCADORIAS CITADAS")) << impresso;
}

// Products "A90210" and "90210" on the station: a sale of "A90210" (by its key) stores, moves and
// sends to the authority "A90210", its NCM and its web reference, not those of "90210".
TEST_F(VendasPontaAPonta, ProdutoDeCodigoDeSeisCaracteresNaVendaENoDocumento) {
  Sql("INSERT INTO produtos (idq, codpro, nompro, descricao_resumida, tpprod, codgru, valvenda, qtdeat, ativo, "
      "vendeestoquenegativo, cstsai, pericmse, custo, ncm, uni, pro_ds_cfop_saida, cst_pis_sai, perpis, "
      "cst_cofins_sai, percof, pro_ds_referencia) "
      "SELECT k, c, 'PRODUTO ' || c, 'X', tpprod, codgru, valvenda, 100, ativo, vendeestoquenegativo, cstsai, pericmse, "
      "custo, m, uni, pro_ds_cfop_saida, cst_pis_sai, perpis, cst_cofins_sai, percof, 'WEB' || c FROM produtos, "
      "(VALUES (40, 'A90210', '18063210'), (41, '90210', '19053100')) AS v(k, c, m) WHERE idq = 20; "
      "INSERT INTO saldo_estoque VALUES (40, 1, 100, 0), (41, 1, 100, 0); "
      "INSERT INTO ibpt (ncm, aliqnac, aliqimp, aliqestadual, aliqmunicipal) VALUES "
      "('18063210', 7.5, 9.1, 18, 1.5), ('19053100', 7.5, 9.1, 18, 1.5)");
  Sql("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
  Iniciar();
  const json pacote = {{"CPF_FUNCIONARIO", "529.982.247-25"},
                       {"IMPRIMIR", false},
                       {"ABASTECIMENTOS", json::array()},
                       {"PRODUTOS", {{{"CODIGO", 40}, {"QUANTIDADE", 2}, {"VALOR_UNITARIO", 4.5}}}},
                       {"PAGAMENTOS", {{{"TIPO", "DINHEIRO"}, {"VALOR", 9}}}}};
  const std::vector<std::string> respostas = Zeep({{"GERAR_VENDA_COMPLETA", pacote.dump()}});
  const std::string codi = Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile");
  ASSERT_NE(codi, "null") << respostas[0];
  EXPECT_EQ(respostas[0], IdVenda(codi));
  EXPECT_EQ(Linhas("SELECT codpec, quant FROM itemped"), "A90210|2\n");
  EXPECT_EQ(Linhas("SELECT idq, qtdeat FROM produtos WHERE idq IN (40, 41) ORDER BY idq"), "40|98\n41|100\n");
  NfceAutorizada(codi);
  const std::string chave = Campo("SELECT nfc_ds_chave FROM nfce WHERE nfc_cd_pedido = '" + codi + "'");
  for (const teste::PedidoSefaz& p : sefaz_.Pedidos(ServicoSefaz::Autorizacao)) {
    if (p.chave != chave) continue;
    EXPECT_TRUE(Contem(p.nfe, "<cProd>WEBA90210</cProd>")) << p.nfe;
    EXPECT_TRUE(Contem(p.nfe, "<NCM>18063210</NCM>")) << p.nfe;
  }
}

// Two products share the code "A90210" (the station's index on the code is not a unique one): a
// sale of the second by its key stores, moves and sends to the authority that product, its name,
// NCM, web reference and ICMS rate, not those of the first row of the code.
TEST_F(VendasPontaAPonta, ProdutoDeCodigoRepetidoNaVendaENoDocumento) {
  Sql("INSERT INTO produtos (idq, codpro, nompro, descricao_resumida, tpprod, codgru, valvenda, qtdeat, ativo, "
      "vendeestoquenegativo, cstsai, pericmse, custo, ncm, uni, pro_ds_cfop_saida, cst_pis_sai, perpis, "
      "cst_cofins_sai, percof, pro_ds_referencia) "
      "SELECT k, 'A90210', n, 'X', tpprod, codgru, valvenda, 100, ativo, vendeestoquenegativo, cstsai, a, "
      "custo, m, uni, pro_ds_cfop_saida, cst_pis_sai, perpis, cst_cofins_sai, percof, w FROM produtos, "
      "(VALUES (40, 'PRIMEIRO DO CODIGO', '18063210', 18, 'WEB40'), (41, 'SEGUNDO DO CODIGO', '19053100', 12, "
      "'WEB41')) AS v(k, n, m, a, w) WHERE idq = 20; "
      "INSERT INTO saldo_estoque VALUES (40, 1, 100, 0), (41, 1, 100, 0); "
      "INSERT INTO ibpt (ncm, aliqnac, aliqimp, aliqestadual, aliqmunicipal) VALUES "
      "('18063210', 7.5, 9.1, 18, 1.5), ('19053100', 20, 9.1, 18, 1.5)");
  Sql("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
  Iniciar();
  const json pacote = {{"CPF_FUNCIONARIO", "529.982.247-25"},
                       {"IMPRIMIR", false},
                       {"ABASTECIMENTOS", json::array()},
                       // The second item: the first one's name is the test environment's.
                       {"PRODUTOS",
                        {{{"CODIGO", 20}, {"QUANTIDADE", 1}, {"VALOR_UNITARIO", 3.5}},
                         {{"CODIGO", 41}, {"QUANTIDADE", 2}, {"VALOR_UNITARIO", 4.5}}}},
                       {"PAGAMENTOS", {{{"TIPO", "DINHEIRO"}, {"VALOR", 12.5}}}}};
  const std::vector<std::string> respostas = Zeep({{"GERAR_VENDA_COMPLETA", pacote.dump()}});
  const std::string codi = Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile");
  ASSERT_NE(codi, "null") << respostas[0];
  EXPECT_EQ(respostas[0], IdVenda(codi));
  EXPECT_EQ(Linhas("SELECT codpec, quant, icm FROM itemped ORDER BY controle"), "00020|1|18\nA90210|2|12\n");
  EXPECT_EQ(Linhas("SELECT idq, qtdeat FROM produtos WHERE idq IN (40, 41) ORDER BY idq"), "40|100\n41|98\n");
  EXPECT_EQ(Linhas("SELECT sle_cd_produto, sle_vl_estoque FROM saldo_estoque WHERE sle_cd_produto IN (40, 41) "
                   "ORDER BY 1"),
            "40|100\n41|98\n");
  NfceAutorizada(codi);
  const std::string chave = Campo("SELECT nfc_ds_chave FROM nfce WHERE nfc_cd_pedido = '" + codi + "'");
  bool enviada = false;
  for (const teste::PedidoSefaz& p : sefaz_.Pedidos(ServicoSefaz::Autorizacao)) {
    if (p.chave != chave) continue;
    enviada = true;
    EXPECT_TRUE(Contem(p.nfe, "<cProd>WEB41</cProd>")) << p.nfe;
    EXPECT_TRUE(Contem(p.nfe, "<xProd>SEGUNDO DO CODIGO</xProd>")) << p.nfe;
    EXPECT_TRUE(Contem(p.nfe, "<NCM>19053100</NCM>")) << p.nfe;
    EXPECT_TRUE(Contem(p.nfe, "<pICMS>12.00</pICMS>")) << p.nfe;
    // The tax text by the NCM of each item's product: 3.50 x 7.5% + 9.00 x 20% (not 7.5%).
    EXPECT_TRUE(Contem(p.nfe, "Federal:R$2,06;")) << p.nfe;
    EXPECT_FALSE(Contem(p.nfe, "WEB40")) << p.nfe;
  }
  EXPECT_TRUE(enviada);
}

// A number of the document's item in units of 10^-10, as written ("123.45", "2.5560").
__int128 DecimalDoDocumento(const std::string& texto) {
  __int128 inteiro = 0, fracao = 0;
  int casas = 0;
  bool depoisDoPonto = false;
  for (const char c : texto) {
    if (c == '.') {
      depoisDoPonto = true;
    } else if (depoisDoPonto) {
      fracao = fracao * 10 + (c - '0');
      ++casas;
    } else {
      inteiro = inteiro * 10 + (c - '0');
    }
  }
  for (; casas < 10; ++casas) fracao *= 10;
  return inteiro * 10000000000 + fracao;
}

// Four-decimal unit prices with three-decimal quantities (and a four-decimal one): each item is
// valued, stocked and documented with the three decimals the staged item keeps, so that the
// document the authority receives has quantity x unit price = value within a cent in every item
// (the authority's rule; 100 x 1.2345 would otherwise go as 1.235 beside 123.45).
TEST_F(VendasPontaAPonta, QuantidadeVezesUnitarioDaOValorDoItemNoDocumento) {
  Sql("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
  Iniciar();
  const json pacote = {{"CPF_FUNCIONARIO", "529.982.247-25"},
                       {"IMPRIMIR", false},
                       {"ABASTECIMENTOS", json::array()},
                       {"PRODUTOS",
                        {{{"CODIGO", 20}, {"QUANTIDADE", 100}, {"VALOR_UNITARIO", 1.2345}},
                         {{"CODIGO", 20}, {"QUANTIDADE", 33.333}, {"VALOR_UNITARIO", 0.9995}},
                         {{"CODIGO", 20}, {"QUANTIDADE", 2.5555}, {"VALOR_UNITARIO", 7.0005}}}},
                       {"PAGAMENTOS", {{{"TIPO", "DINHEIRO"}, {"VALOR", 200}}}}};
  const std::vector<std::string> respostas = Zeep({{"GERAR_VENDA_COMPLETA", pacote.dump()}});
  const std::string codi = Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile");
  ASSERT_NE(codi, "null") << respostas[0];
  EXPECT_EQ(respostas[0], IdVenda(codi));
  // 100 x 1.235, 33.333 x 1.000 (0.9995 kept as 1.000), 2.556 x 7.001: item, sale item and stock alike.
  EXPECT_EQ(Linhas("SELECT vmi_vl_quantidade, vmi_vl_unitario, vmi_vl_item FROM venda_mobile_item "
                   "ORDER BY vmi_cd_venda_mobile_item"),
            "100.000|1.235|123.50\n33.333|1.000|33.33\n2.556|7.001|17.89\n");
  EXPECT_EQ(Linhas("SELECT quant, valunit, valitem FROM itemped ORDER BY controle"),
            "100|1.235|123.5\n33.333|1|33.33\n2.556|7.001|17.89\n");
  EXPECT_EQ(Campo("SELECT round(qtdeat::numeric, 6) FROM produtos WHERE idq = 20"), "-35.889000");
  NfceAutorizada(codi);
  const std::string chave = Campo("SELECT nfc_ds_chave FROM nfce WHERE nfc_cd_pedido = '" + codi + "'");
  int itens = 0;
  for (const teste::PedidoSefaz& p : sefaz_.Pedidos(ServicoSefaz::Autorizacao)) {
    if (p.chave != chave) continue;
    auto tag = [&](const std::string& nome, size_t desde) {
      const size_t i = p.nfe.find("<" + nome + ">", desde);
      const size_t f = i == std::string::npos ? i : p.nfe.find("</" + nome + ">", i);
      return f == std::string::npos ? std::string() : p.nfe.substr(i + nome.size() + 2, f - i - nome.size() - 2);
    };
    for (size_t det = p.nfe.find("<det "); det != std::string::npos; det = p.nfe.find("<det ", det + 1)) {
      ++itens;
      for (const auto& [quantidade, unitario] : {std::pair{"qCom", "vUnCom"}, std::pair{"qTrib", "vUnTrib"}}) {
        const std::string q = tag(quantidade, det), u = tag(unitario, det), v = tag("vProd", det);
        SCOPED_TRACE(std::string(quantidade) + " " + q + " x " + u + " = " + v);
        // In units of 10^-10 times 10^-10 for the product: a cent is 10^18 of them.
        const __int128 produto = DecimalDoDocumento(q) * DecimalDoDocumento(u);
        const __int128 valor = DecimalDoDocumento(v) * 10000000000;
        const __int128 diferenca = produto > valor ? produto - valor : valor - produto;
        EXPECT_LE(diferenca, static_cast<__int128>(1000000000000000000)) << p.nfe;
      }
    }
  }
  EXPECT_EQ(itens, 3);
}

// The service's connection to the database is cut while the COMMIT's answer is awaited: the
// sale that stands is answered with its id and its document authorised; the one whose commit never
// arrived is the failure, nothing of it left. The service's every connection goes through the relay.
TEST_F(VendasPontaAPonta, CommitSemRespostaRespondeOQueOBancoGuardou) {
  int32_t registro = 9600;
  for (const teste::CorteNoCommit::Caso& caso : teste::CorteNoCommit::Casos()) {
    SCOPED_TRACE(caso.nome);
    const int32_t id = AbastecimentoDoVendedor(10, 6, ++registro);
    const int antes = Quantas("pedido");
    teste::CorteNoCommit corte(Parametros().porta, caso.corte);
    teste::GravarArquivo(ArquivoIni(), teste::estacao::TextoIniServicoVendas(corte.Por(Parametros()), token_, 10));
    Iniciar();
    const std::string resposta = Retorno(ChamarCom("GERAR_VENDA_ID_ABASTECIMENTO",
                                                   json{{"ID_ABASTECIMENTO", registro}}.dump(), token_));
    Parar();
    EXPECT_TRUE(corte.Cortou());
    if (caso.gravada) {
      const std::string codi = Campo("SELECT max(codi::int) FROM pedido");
      EXPECT_EQ(resposta, IdVenda(codi));
      EXPECT_EQ(Linhas("SELECT imprimiu, tipo, docu FROM abastecimentos WHERE controle = " + std::to_string(id)),
                "S|5|" + codi + "\n");
      NfceAutorizada(codi);
    } else {
      teste::CorteNoCommit::ExpectNaoGravada(Banco(), resposta, id, antes);
    }
  }
}

// The database server restarts (fast) right after a model-65 sale's commit, on a cluster of the
// suite's own: the service's document step loses its session, waits for the server to shut down and
// come back, and gives the sale's number its authorised document; the terminal gets the sale.
class VendasPontaAPontaReinicioDoBanco : public teste::NoClusterProprio<VendasPontaAPonta> {};

TEST_F(VendasPontaAPontaReinicioDoBanco, ReinicioLogoDepoisDoCommitDaODocumentoAoNumero) {
  Sql(teste::ClusterProprio::PausaNoDocumentoAssinado());
  const int32_t registro = 9700;
  const int32_t id = AbastecimentoDoVendedor(10, 6, registro);
  Iniciar();
  std::string resposta;
  std::thread terminal([&] {
    resposta = Retorno(ChamarCom("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", registro}}.dump(), token_));
  });
  const bool esperando = Aguardar(
      [&] { return Campo("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") == "1"; }, 30s);
  if (esperando) teste::ClusterProprio::DaSuite()->Reiniciar();
  terminal.join();
  ASSERT_TRUE(esperando) << resposta;
  ReabrirBanco();
  const std::string codi = Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile");
  ASSERT_NE(codi, "null") << resposta;
  EXPECT_EQ(resposta, IdVenda(codi));
  EXPECT_EQ(Linhas("SELECT imprimiu, tipo, docu FROM abastecimentos WHERE controle = " + std::to_string(id)),
            "S|5|" + codi + "\n");
  NfceAutorizada(codi);
  EXPECT_EQ(sefaz_.Pedidos(ServicoSefaz::Autorizacao).size(), 1u);
}

// ---- Refused packages ----

// Every check of the three operations over SOAP: the exact answer, and nothing left behind. The
// cases that need no change of the station go through one zeep client; the others one by one as
// raw envelopes, each with its change made before and undone after.
TEST_F(VendasPontaAPonta, PacotesRecusadosNaoDeixamNada) {
  const std::string cpf = "529.982.247-25";
  Sql("UPDATE funcionarios SET cpf = '" + cpf + "' WHERE matr = '0001'");
  const int32_t registro = 8801;
  const int32_t id = AbastecimentoDoVendedor(10, 6, registro);
  const int64_t centavos =
      std::stoll(Campo("SELECT round(total * 100) FROM abastecimentos WHERE controle = " + std::to_string(id)));
  const std::vector<teste::CasoGerarVenda> casos = teste::CasosGerarVenda({id, registro, cpf, centavos});
  ASSERT_FALSE(casos.empty());
  Iniciar();

  std::vector<std::pair<std::string, std::string>> lote;
  std::vector<const teste::CasoGerarVenda*> doLote;
  for (const teste::CasoGerarVenda& c : casos) {
    if (!c.preparo.empty() || !c.pdvIni.empty()) continue;
    lote.emplace_back(c.funcao, c.pacote);
    doLote.push_back(&c);
  }
  const std::vector<std::string> respostas = Zeep(lote);
  for (size_t i = 0; i < doLote.size(); ++i) EXPECT_EQ(respostas[i], doLote[i]->resposta) << doLote[i]->nome;
  NadaGravado("lote");

  for (const teste::CasoGerarVenda& c : casos) {
    if (c.preparo.empty() && c.pdvIni.empty()) continue;
    SCOPED_TRACE(c.nome);
    if (!c.preparo.empty()) Sql(c.preparo);
    if (!c.pdvIni.empty()) GravarPdvIni(c.pdvIni);
    EXPECT_EQ(Chamar(c.funcao, c.pacote), c.resposta);
    if (!c.pdvIni.empty()) GravarPdvIni(std::to_string(e::kPdv));
    if (!c.desfazer.empty()) Sql(c.desfazer);
    NadaGravado(c.nome);
  }
  // The fueling is still there to be sold.
  const std::string resposta = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", registro}}.dump());
  EXPECT_EQ(resposta, IdVenda(Campo("SELECT vmo_cd_venda_referencia FROM venda_mobile")));
}

// ---- The authority after the commit ----

// Whatever the authority does with the document, the sale stays and the terminal hears of it;
// the row tells what happened, and a silent authority costs the call no more than the deadline.
TEST_F(VendasPontaAPonta, FalhaDaSefazDepoisDoCommitMantemAVenda) {
  constexpr int kPrazo = 3;
  GravarIni(kPrazo);
  struct Caso {
    const char* nome;
    RespostaSefaz resposta;
    const char* status;
    const char* motivo;  // part of nfc_tx_motivo
  };
  const std::vector<Caso> casos = {
      {"denegada", RespostaSefaz::Protocolo(302), "D", "Uso Denegado"},
      {"rejeitada", RespostaSefaz::Status(225, "Rejeicao: Falha no Schema XML do lote de NFe"), "N",
       "Rejeicao: Falha no Schema XML do lote de NFe"},
      // No answer at all: the receipt goes out offline, valid for a later send.
      {"em silencio", RespostaSefaz::De(RespostaSefaz::Forma::Silencio), "O", "Perda de comunicacao com a Internet"},
      // Last: it blocks the station's sends for an hour.
      {"consumo indevido", RespostaSefaz::Status(656, "Rejeicao: CONSUMO INDEVIDO"), "O", ""},
  };
  Iniciar();
  int32_t registro = 9300;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    AbastecimentoDoVendedor(8, 6, ++registro);
    sefaz_.Roteiro(ServicoSefaz::Autorizacao, {c.resposta});
    const auto antes = std::chrono::steady_clock::now();
    const std::string resposta = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", registro}}.dump());
    const auto duracao = std::chrono::steady_clock::now() - antes;
    // Held requests are let go (from then on the fake holds none).
    if (c.resposta.forma == RespostaSefaz::Forma::Silencio) sefaz_.Liberar();

    const std::string codi = Campo("SELECT max(codi::integer) FROM pedido");
    EXPECT_EQ(resposta, IdVenda(codi));
    EXPECT_EQ(Campo("SELECT vmo_bl_venda_gerada FROM venda_mobile WHERE vmo_cd_venda_referencia = " + codi), "t");
    EXPECT_EQ(Campo("SELECT valortotal FROM pedido WHERE codi = '" + codi + "'"), "48");
    const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + codi + "'";
    EXPECT_EQ(Campo("SELECT nfc_fl_status" + filtro), c.status);
    EXPECT_TRUE(Contem(Campo("SELECT nfc_tx_motivo" + filtro), c.motivo)) << Campo("SELECT nfc_tx_motivo" + filtro);
    // The deadline of the send, and a margin for the sale itself and the receipt.
    EXPECT_LT(duracao, std::chrono::seconds(kPrazo + 12));
  }
  EXPECT_EQ(Quantas("pedido"), static_cast<int>(casos.size()));
}

// A stop (SIGTERM: systemctl stop or restart) while a sale's NFC-e is at an authority that takes
// longer to answer than the web server's own 30 s drain: with the station's defaults (a send's
// deadline of 60 s, the restart's limit of 120 s) the call in flight is let finish, its document
// is authorised and stored, and the terminal gets its answer before the process ends.
TEST_F(VendasPontaAPonta, ParadaDuranteOEnvioDaNfceEsperaAAutorizacao) {
  GravarIni(60);
  Iniciar();
  const int32_t registro = 9400;
  AbastecimentoDoVendedor(8, 6, registro);
  RespostaSefaz lenta;
  lenta.atraso = 36s;
  sefaz_.Roteiro(ServicoSefaz::Autorizacao, {lenta});
  teste::RespostaWebchamada resposta;
  std::thread terminal([&] {
    resposta = teste::ChamarWebchamada(porta_, "GERAR_VENDA_ID_ABASTECIMENTO",
                                       json{{"ID_ABASTECIMENTO", registro}}.dump(), token_, 120s);
  });
  // The sale is committed and its document at the authority.
  EXPECT_TRUE(Aguardar([&] { return !sefaz_.Pedidos(ServicoSefaz::Autorizacao).empty(); }, 60s));
  servidor_->Sinal(SIGTERM);
  terminal.join();
  EXPECT_TRUE(servidor_->Esperar(150s));
  EXPECT_EQ(servidor_->Codigo(), 0);
  servidor_.reset();

  ASSERT_TRUE(resposta.ok) << Log();
  EXPECT_EQ(resposta.status, 200);
  const std::string codi = Campo("SELECT max(codi::integer) FROM pedido");
  EXPECT_EQ(Retorno(resposta), IdVenda(codi));
  NfceAutorizada(codi);
  const std::string log = Log();
  EXPECT_LT(log.find("ServicoVorzo - sinal 15 recebido: encerrando"), log.find("Retorno:{\"RET\": 0")) << log;
  EXPECT_TRUE(Contem(log, "ServicoVorzo - servidor web parado.")) << log;
}

// ---- The service's user ----

// The station laid out as README says for a service user: /INSTALL run as root with USUARIO, the
// settings file root's and readable by the user's group, and the service then run as that user. A model-65 sale is
// authorised, and what the sale road writes (the certificate, the messages exchanged with the
// authority, the log) lands in folders only that user may enter.
TEST_F(VendasPontaAPonta, VendaComoUsuarioDoServicoNaEstacaoDoInstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can install for a service user and run the service as it";
  const passwd* conta = ::getpwnam("nobody");
  if (conta == nullptr) GTEST_SKIP() << "the system has no user nobody to run the service as";
  const uid_t uid = conta->pw_uid;
  const gid_t gid = conta->pw_gid;

  teste::PastaTemporaria unidades;
  teste::SystemctlFalso systemctl(unidades.caminho());
  teste::GravarArquivo(ArquivoIni(), teste::LerArquivoInteiro(ArquivoIni()) + "\r\n[SERVICO]\r\nUSUARIO=nobody\r\n" +
                                         "PASTA_UNIDADES=" + unidades.caminho().string() + "\r\nSYSTEMCTL=" +
                                         systemctl.Caminho().string() + "\r\n");
  // The settings stay root's, read by the service through its group.
  ASSERT_EQ(::chown(ArquivoIni().c_str(), 0, gid), 0);
  ASSERT_EQ(::chmod(ArquivoIni().c_str(), 0640), 0);
  {
    teste::Processo instalar({(bin_ / nome_).string(), "/INSTALL"}, Ambiente(), pasta_ / "install.txt");
    ASSERT_TRUE(instalar.Esperar(60s));
    ASSERT_EQ(instalar.Codigo(), 0) << teste::LerArquivoInteiro(pasta_ / "install.txt");
  }
  EXPECT_TRUE(Contem(teste::LerArquivoInteiro(unidades / "ServicoVorzo.service"), "\nUser=nobody\n"));

  std::vector<std::string> ambiente = Ambiente();
  // Root's own runtime folder is not the user's.
  ambiente.push_back("XDG_RUNTIME_DIR=");
  IniciarPor({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups",
              (bin_ / nome_).string()},
             ambiente);
  if (HasFatalFailure()) return;
  VendaAutorizadaEParada(9500);

  struct stat st {};
  auto doUsuario = [&](const fs::path& caminho, mode_t modo) {
    SCOPED_TRACE(caminho.string());
    ASSERT_EQ(::lstat(caminho.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 07777, modo);
  };
  const fs::path raiz = raiz_.caminho();
  doUsuario(raiz / "Certificado", 0700);
  doUsuario(raiz / "Certificado" / "MIRTELO_AUTOMACAO.pfx", 0600);
  doUsuario(raiz / "NFCE" / "XML", 0700);
  std::vector<fs::path> mensagens;
  for (const auto& entrada : fs::recursive_directory_iterator(raiz / "NFCE" / "XML")) {
    if (entrada.is_directory()) doUsuario(entrada.path(), 0700);
    if (entrada.is_regular_file()) mensagens.push_back(entrada.path());
  }
  EXPECT_FALSE(mensagens.empty());
  for (const fs::path& m : mensagens) doUsuario(m, 0600);
  // The service wrote its own log as the user.
  doUsuario(ArquivoLog().parent_path(), 0700);
  EXPECT_EQ(::lstat(ArquivoLog().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  const std::string log = Log();
  EXPECT_FALSE(Contem(log, "nao foi possivel")) << log;
  EXPECT_FALSE(Contem(log, "Permission denied")) << log;
}

// ---- A station with the executable alone ----

// The service installed as README lays it out, on a machine with neither the source tree nor the
// build tree (both covered by empty folders in a mount namespace of the service's own) and no
// schema package in the station's folder: the package inside the executable checks its
// documents, the start says once which one it is, and a model-65 sale is authorised.
TEST_F(VendasPontaAPonta, VendaSemArvoreDeCompilacaoNemPacoteDaEstacao) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can cover the trees in a mount namespace";
  const fs::path fonte = teste::PacotesEsquemasFonte().parent_path().parent_path().parent_path();
  const fs::path compilacao = teste::ExecutavelServidor().parent_path().parent_path();
  {
    teste::Processo sonda({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"}, {},
                          pasta_ / "sonda.txt");
    if (!sonda.Esperar(30s) || sonda.Codigo() != 0)
      GTEST_SKIP() << "no mount namespace here: " << teste::LerArquivoInteiro(pasta_ / "sonda.txt");
  }
  auto dentro = [](const fs::path& caminho, const fs::path& arvore) {
    const std::string c = fs::weakly_canonical(caminho).string() + "/";
    return c.rfind(fs::weakly_canonical(arvore).string() + "/", 0) == 0;
  };
  for (const fs::path& arvore : {fonte, compilacao}) {
    ASSERT_FALSE(dentro(bin_, arvore)) << bin_ << " in " << arvore;
    ASSERT_FALSE(dentro(raiz_.caminho(), arvore)) << raiz_.caminho() << " in " << arvore;
  }
  ASSERT_FALSE(fs::exists(raiz_.caminho() / "Schemas"));

  // The build tree first: it may lie inside the source tree, which then covers it.
  IniciarPor({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
              "mount -t tmpfs vorzo-sem-arvore \"$1\" && mount -t tmpfs vorzo-sem-arvore \"$2\" && cd / && shift 2 && "
              "exec \"$@\"",
              "sh", compilacao.string(), fonte.string(), (bin_ / nome_).string()},
             Ambiente());
  if (HasFatalFailure()) return;
  VendaAutorizadaEParada(9600);
  const std::string log = Log();
  EXPECT_EQ(teste::Vezes(log, "NFC-e - pacote de esquemas em uso: PL_010_V1.30, embutido no executavel"), 1u) << log;
  EXPECT_FALSE(Contem(log, "Arquivo de esquema")) << log;
}

// ---- Races ----

// Sixteen terminals sell one fueling at once: one sale; every other one hears whose it is. Then
// the same race between both operations that name a fueling.
TEST_F(VendasPontaAPonta, UmAbastecimentoDisputadoVendeUmaVez) {
  Sql("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
  Iniciar();
  const std::string reservado = Falha(std::string(kMensagemReserva) + "5");
  struct Rodada {
    const char* nome;
    bool misturada;
  };
  int32_t registro = 9500;
  for (const Rodada& rodada : {Rodada{"so GERAR_VENDA", false}, Rodada{"com GERAR_VENDA_COMPLETA", true}}) {
    SCOPED_TRACE(rodada.nome);
    const int32_t id = AbastecimentoDoVendedor(10, 6, ++registro);
    const std::string porCodigo =
        json{{"ABT_CD_ABASTECIMENTO", id}, {"CNPJ", kCnpjCliente}, {"TP_VENDA", "N"}}.dump();
    const std::string completa =
        json{{"CPF_FUNCIONARIO", "52998224725"}, {"IMPRIMIR", false},
             {"ABASTECIMENTOS", {{{"CODIGO", registro}}}}, {"PRODUTOS", json::array()},
             {"PAGAMENTOS", {{{"TIPO", "DINHEIRO"}, {"VALOR", 60}}}}}
            .dump();
    const std::string naoEncontrado = Falha("Abastecimento ID:" + std::to_string(registro) + " não encontrado.");
    std::vector<std::string> funcoes(16, "GERAR_VENDA");
    if (rodada.misturada) {
      for (size_t i = 1; i < funcoes.size(); i += 2) funcoes[i] = "GERAR_VENDA_COMPLETA";
    }
    std::vector<std::string> respostas(funcoes.size());
    std::atomic<bool> largar{false};
    std::vector<std::thread> terminais;
    for (size_t i = 0; i < funcoes.size(); ++i) {
      terminais.emplace_back([&, i] {
        while (!largar) std::this_thread::yield();
        const teste::RespostaWebchamada r = teste::ChamarWebchamada(
            porta_, funcoes[i], funcoes[i] == "GERAR_VENDA" ? porCodigo : completa, token_, 120s);
        respostas[i] = r.retorno.value_or("<sem retorno> " + r.corpo);
      });
    }
    largar = true;
    for (std::thread& t : terminais) t.join();

    int vendas = 0;
    for (size_t i = 0; i < respostas.size(); ++i) {
      const bool vendeu = respostas[i] == kOk || respostas[i].rfind("{\"RET\": 0, \"OBJ\": {\"id_venda\":", 0) == 0;
      vendas += vendeu;
      if (!vendeu) {
        EXPECT_TRUE(respostas[i] == reservado || (funcoes[i] != "GERAR_VENDA" && respostas[i] == naoEncontrado))
            << funcoes[i] << ": " << respostas[i];
      }
    }
    EXPECT_EQ(vendas, 1);
    const std::string venda = Campo("SELECT docu FROM abastecimentos WHERE controle = " + std::to_string(id));
    EXPECT_EQ(Campo("SELECT count(*) FROM venda_mobile WHERE vmo_cd_venda_referencia = " + venda), "1");
    EXPECT_EQ(Campo("SELECT count(*) FROM itemped WHERE idabast = " + std::to_string(id)), "1");
    EXPECT_EQ(Linhas("SELECT imprimiu, tipo FROM abastecimentos WHERE controle = " + std::to_string(id)), "S|5\n");
    EXPECT_TRUE(SeloConfere(id));
  }
  // Nothing of the losers: one staged sale (with its one item and payment) and one sale per round.
  EXPECT_EQ(Quantas("venda_mobile"), 2);
  EXPECT_EQ(Quantas("venda_mobile_item"), 2);
  EXPECT_EQ(Quantas("venda_mobile_transacao"), 2);
  EXPECT_EQ(Quantas("pedido"), 2);
  EXPECT_EQ(Quantas("nfce"), 2);
}

// Thirty-two model-65 sales at once on one series: consecutive numbers after the series' highest,
// each in its own key, all authorised.
TEST_F(VendasPontaAPonta, TrintaEDuasVendasSimultaneasNumeramASerieEmOrdem) {
  Sql("INSERT INTO nfce (nfc_cd_nfce, nfc_cd_pedido, nfc_cd_serie, nfc_cd_nota, nfc_fl_status) VALUES "
      "(nextval('nfce_nfc_cd_nfce_seq'), 'ANTIGA', 1, 41, 'A')");
  constexpr int kVendas = 32;
  std::vector<int32_t> abastecimentos;
  for (int i = 0; i < kVendas; ++i) abastecimentos.push_back(AbastecimentoDoVendedor(5 + i, 6));
  Iniciar();
  std::vector<std::string> respostas(kVendas);
  std::atomic<bool> largar{false};
  std::vector<std::thread> terminais;
  for (int i = 0; i < kVendas; ++i) {
    terminais.emplace_back([&, i] {
      while (!largar) std::this_thread::yield();
      const std::string pacote =
          json{{"ABT_CD_ABASTECIMENTO", abastecimentos[i]}, {"CNPJ", kCnpjCliente}, {"TP_VENDA", "N"}}.dump();
      const teste::RespostaWebchamada r = teste::ChamarWebchamada(porta_, "GERAR_VENDA", pacote, token_, 120s);
      respostas[i] = r.retorno.value_or("<sem retorno> " + r.corpo);
    });
  }
  largar = true;
  for (std::thread& t : terminais) t.join();
  for (int i = 0; i < kVendas; ++i) EXPECT_EQ(respostas[i], kOk) << i;

  EXPECT_EQ(Quantas("pedido"), kVendas);
  const TResultado r = Banco().Executar(
      "SELECT nfc_cd_nota, nfc_ds_chave, nfc_fl_status FROM nfce WHERE nfc_cd_pedido <> 'ANTIGA' ORDER BY nfc_cd_nota");
  ASSERT_EQ(r.Linhas(), kVendas);
  std::set<std::string> chaves;
  for (int i = 0; i < r.Linhas(); ++i) {
    const std::string numero(r.Texto(i, 0)), chave(r.Texto(i, 1));
    EXPECT_EQ(numero, std::to_string(42 + i));
    ASSERT_EQ(chave.size(), 44u) << numero;
    EXPECT_EQ(chave.substr(22, 3), "001") << chave;
    EXPECT_EQ(std::stoi(chave.substr(25, 9)), 42 + i) << chave;
    EXPECT_EQ(std::string(r.Texto(i, 2)), "A") << numero;
    chaves.insert(chave);
  }
  EXPECT_EQ(chaves.size(), static_cast<size_t>(kVendas));
  std::set<std::string> naSefaz;
  for (const teste::PedidoSefaz& p : sefaz_.Pedidos(ServicoSefaz::Autorizacao)) {
    if (p.recusa.empty() && p.assinaturaValida && p.chaveConfere) naSefaz.insert(p.chave);
  }
  EXPECT_EQ(naSefaz, chaves);
  for (const std::string& chave : chaves) EXPECT_TRUE(sefaz_.EsperarAutorizacao(chave, 5s)) << chave;
}

// ---- Replay ----

// The stored package beside the executable: one sale, without the token check (the replay's
// token is "{}"), without the management step and its run record; the process then ends. At a
// six-digit station the consumer is found by its six-digit code, read from the database as the
// service's start reads it. Without the package only its line is logged.
TEST_F(VendasPontaAPonta, ReplayDoPacoteGuardado) {
  {
    auto replay = Executar({"DEBUG", "MOCADO"});
    ASSERT_TRUE(replay->Esperar(60s));
    EXPECT_EQ(replay->Codigo(), 0);
    // Beside the lines every mode starts with (the log writer's choice), only the cancellation.
    std::vector<std::string> proprias;
    const std::string log = Log();
    for (size_t inicio = 0, fim; inicio < log.size(); inicio = fim + 1) {
      fim = log.find('\n', inicio);
      if (fim == std::string::npos) fim = log.size();
      std::string linha = log.substr(inicio, fim - inicio);
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      // The log writer opens with the file's own path.
      bool doInicio = Contem(linha, ArquivoLog().string());
      for (const char* comum : {"SistemaGerenciamento - LOGRAPIDO", "SistemaGerenciamento - ServicoIniciar - "
                                "InicializacaoVariaveis", "GetEXEVersionData"}) {
        doInicio = doInicio || Contem(linha, comum);
      }
      if (!linha.empty() && !doInicio) proprias.push_back(linha.substr(linha.find(' ', linha.find(' ') + 1) + 1));
    }
    EXPECT_EQ(proprias, std::vector<std::string>{"TesteDebugVorzo - Pacote (MOCADO) - cancelado, retorno vazio."})
        << log;
    fs::remove(ArquivoLog());
  }

  // A six-digit station, its customer codes and the columns that hold them widened.
  Sql("ALTER TABLE clientes ALTER COLUMN cli_cod_a TYPE varchar(6)");
  Sql("UPDATE clientes SET cli_cod_a = '0' || cli_cod_a");
  Sql("UPDATE clientes_prazo SET cliente = '0' || cliente");
  Sql("INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES ('000001', '011', 'N')");
  const int32_t id = AbastecimentoDoVendedor(10, 6);
  teste::GravarArquivo(bin_ / "VORZO_GERAR_VENDA.json",
                       json{{"ABT_CD_ABASTECIMENTO", id}, {"TP_VENDA", "C"}, {"BANDEIRA", "VISA"},
                            {"AUTORIZACAO", "AUT-REPLAY"}}
                           .dump());
  {
    // The staged sale's customer column still of five characters: the database refuses the
    // six-digit code and the whole sale rolls back.
    auto estreita = Executar({"DEBUG", "MOCADO"});
    ASSERT_TRUE(estreita->Esperar(90s));
    EXPECT_EQ(estreita->Codigo(), 0);
    EXPECT_TRUE(Contem(Log(), "Retorno:{\"RET\":1,\"MEN\":\"value too long for type character(5)")) << Log();
    NadaGravado("coluna de cinco caracteres");
    fs::remove(ArquivoLog());
  }
  Sql("ALTER TABLE venda_mobile ALTER COLUMN vmo_ds_cliente_referencia TYPE CHAR(6)");
  auto replay = Executar({"DEBUG", "MOCADO"});
  ASSERT_TRUE(replay->Esperar(90s));
  EXPECT_EQ(replay->Codigo(), 0);
  const std::string log = Log();
  EXPECT_EQ(Linhas("SELECT clie, valortotal FROM pedido"), "000001|60\n") << log;
  EXPECT_EQ(Campo("SELECT vmo_ds_cliente_referencia FROM venda_mobile"), "000001");
  EXPECT_EQ(Campo("SELECT tipo FROM abastecimentos WHERE controle = " + std::to_string(id)), "5");
  EXPECT_EQ(Quantas("sistema_registro"), 0);
  EXPECT_TRUE(Contem(log, "TesteDebugVorzo - Pacote (MOCADO) {")) << log;
  EXPECT_TRUE(Contem(log, "Funcao:GERAR_VENDA")) << log;
  EXPECT_TRUE(Contem(log, std::string("Retorno:") + kOk)) << log;
  for (const char* fora : {"ServicoIniciar - Inicio", "RegistrarAplicacao", "ServicoProcessar", "sistema_registro", "servidor web escutando",
                           "Token inv"}) {
    EXPECT_FALSE(Contem(log, fora)) << fora << "\n" << log;
  }
}

}  // namespace
}  // namespace vorzo
