/*
 * Builds the station that the sales and forecourt tests run against. PrepararBanco creates the
 * tables from the entity descriptions and seeds one company, POS 005 with an open cash register,
 * employees, customers, payment terms, stocked products, a tank, a pump, acquirers and the
 * configpista settings. TesteEstacao wraps this as a fixture: it saves the transport settings and
 * integrity key in SetUp, puts them back in TearDown, and offers helpers that record fuelings and
 * stage mobile sales. Other helpers prepare the separate sales service and the preset controller.
 * RegrasVioladas checks the database against the rules a finished run must keep.
 */
#include "support/EstacaoTeste.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/CompanyTech.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/NaoFiscal.hpp"
#include "forecourt/Preset.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Base64.hpp"
#include "framework/DataHora.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "platform/TransportesImpressora.hpp"
#include "records/Caixa.hpp"
#include "records/Cliente.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "sales/Administradora.hpp"
#include "sales/Nfce.hpp"
#include "sales/Nota.hpp"
#include "sales/Prazo.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/Tributos.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaItem.hpp"
#include "sales/VendaMobile.hpp"
#include "sales/VendaPrazo.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

namespace {

// Inserts acquirer `idq` as active, with reference `codigo`, type and description as given, `dias`
// days and receipt kind `recebimento` ("C" unless given). Both weekend flags are "S".
void Adquirente(TConexao& c, int32_t idq, const char* codigo, const char* tipo, const char* lio, int32_t dias,
                const char* recebimento = "C") {
  TAdministradora a;
  a.adm_cd_administradora = idq;
  a.adm_ds_referencia = codigo;
  a.adm_ds_administradora = std::string("ADM ") + codigo;
  a.adm_fl_tipo = tipo;
  a.adm_tx_descricao_lio = lio;
  a.adm_fl_ativo = "S";
  a.adm_fl_tipo_recebimento = recebimento;
  a.adm_cd_qtd_dias = dias;
  a.adm_fl_venc_fim_de_semana("S");
  a.adm_fl_contabilizar_fds("S");
  TAdministradoraDao(c).incluir(a);
}

// Where an issuer finds the fake authority's CA bundle and how long a send may take.
std::string SecaoNfce(int prazoEnvio) {
  // CRLF lines, like every ini text written here. ArquivosServicoVendas uses a 10-second deadline;
  // TextoIniServicoVendas uses the caller's.
  return "[NFCE]\r\nCERTIFICADOS_CA_SEFAZ=" + PkiSefaz().ca.string() +
         "\r\nPRAZO_ENVIO_SEGUNDOS=" + std::to_string(prazoEnvio) + "\r\n";
}

}  // namespace

namespace estacao {

// Every date of the station is this one fixed day and only the time varies, so values written on
// different runs compare equal.
double Dia(int hora, int minuto, int segundo) {
  return CodificarDataHora(PartesDataHora{kAno, kMes, kDia, hora, minuto, segundo, 0});
}

// All descriptions go to a single CriarTabelas call, so every overlay and foreign-key overlay runs
// only after every one of these tables exists. configpista has no description: its overlay alone
// creates it, afterwards.
void PrepararBanco(TConexao& c) {
  CriarTabelas(c,
               {&DescricaoDe<TEmpresa>(), &DescricaoDe<TPdv>(), &DescricaoDe<TCaixa>(), &DescricaoDe<TFuncionario>(),
                &DescricaoDe<TCliente>(), &DescricaoDe<TClienteBean>(), &DescricaoDe<TProduto>(),
                &DescricaoDe<TIBPT>(), &DescricaoDe<TPrazo>(), &DescricaoDe<TSubPrazo>(),
                &DescricaoDe<TAdministradora>(), &DescricaoDe<TAdministradoraProgramado>(),
                &DescricaoDe<TAdministradoraParcelamento>(), &DescricaoDe<TBico>(), &DescricaoDe<TTanque>(),
                &DescricaoDe<TAbastecimento>(), &DescricaoDe<TCripto>(), &DescricaoDe<TImpressoraDisparo>(),
                &DescricaoDe<TAbastecimentoImpressora>(), &DescricaoDe<TVenda>(), &DescricaoDe<TVendaEndereco>(),
                &DescricaoDe<TVendaItem>(), &DescricaoDe<TVendaPrazo>(), &DescricaoDe<TCartao>(),
                &DescricaoDe<TNfce>(), &DescricaoDe<TNota>(), &DescricaoDe<TVendaMobile>(), &DescricaoDe<TVendaMobileItem>(),
                &DescricaoDe<TVendaMobileTransacao>()});
  c.Executar(OverlayDe("configpista"));

  // The seed. Each product starts at 100 in stock location 1 and in qtdeat, the base the stock
  // rule of RegrasVioladas checks against; the 50 of product 20 in location 2 lies outside that
  // rule. Term 005 splits the month at the 15th into two due days.
  c.Executar(R"SQL(
INSERT INTO empresa (idq, razao_social, nome, cnpj, inscricao_estadual, endereco, numero, bairro, cidade, estado, cep,
                     cod_cidade, fone, unn_ds_versao_ibpt)
VALUES (1, 'POSTO ZELVANO LTDA', 'POSTO ZELVANO', '11.222.333/0001-81', '110.042.490.114', 'Av. São João', '1500',
        'Centro', 'São Paulo', 'SP', '01035-100', 3550308, '1133334444', '26.1.A');
INSERT INTO pdv (idq, pdv, codpdv, tipo, pdv_cd_estoque) VALUES (5, 'PISTA 5', '005', 'P', 1);
INSERT INTO fechacaixa (dtmov, codpdv, turno, idq, cai_cd_caixa, fechado, matricula, cai_cd_turno)
VALUES ('2026-12-16', '005', '1', 301, 31, 'N', '0001', 1);
INSERT INTO funcionarios (idq, matr, nome) VALUES (1, '0001', 'ANA SOUZA'), (2, '0002', 'BRUNO LIMA');
INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cli_rsocial_a, cgc, cpf, cgccpf, ativo, estado, cidade, cod_cidade,
                      endereco, numero_endereco, bairro, cep, inscest, codpra)
VALUES ('00001', 1, 'CONSUMIDOR FINAL', 'CONSUMIDOR FINAL', '', '', '', 'S', 'SP', 'São Paulo', 3550308, '', '', '',
        '', '', '001'),
       ('00002', 2, 'TRANSPORTES ALFA', 'TRANSPORTES ALFA E OMEGA RODOVIARIOS LTDA', '11.444.777/0001-61', '',
        '11.444.777/0001-61', 'S', 'SP', 'São Paulo', 3550308, 'Rua Direita', '10', 'Sé', '01002-000',
        '110.042.490.114', '005');
INSERT INTO prazos (idq, codpra, nompra, praven, tpprazo, ativo, pradias, pra_cd_qtd_parcelas) VALUES
  (1, '001', 'A VISTA', 'C', 'DINHEIRO', 'S', 0, 1),
  (2, '011', 'CARTAO', 'C', 'CARTÃO', 'S', 0, 1),
  (3, '005', 'NOTA QUINZENAL', 'B', 'NOTAS', 'S', 0, 1),
  (4, '006', 'PRE-PAGO', 'C', 'PRE', 'S', 0, 1);
INSERT INTO subprazo (codpra, sequen, vendasde, vendasate, vence, fator) VALUES
  ('005', 1, '1', '15', '25', 0), ('005', 2, '16', '31', '10', 0);
INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES
  ('00001', '001', 'S'), ('00002', '005', 'S'), ('00002', '006', 'N'), ('00002', '011', 'N');
INSERT INTO produtos (idq, codpro, nompro, descricao_resumida, tpprod, codgru, valvenda, qtdeat, ativo,
                      vendeestoquenegativo, cstsai, pericmse, custo, ncm, codigo_anp, uni, pro_ds_cfop_saida,
                      cst_pis_sai, perpis, cst_cofins_sai, percof)
VALUES
  (10, '00010', 'GASOLINA COMUM', 'GASOLINA', 'COMBUSTIVEL', '001', 6.00, 100, 'S', 'S', '060', 0, 4.50, '27101259',
   '320102001', 'LT', '5656', '04', 0, '04', 0),
  (20, '00020', 'AGUA MINERAL 500ML', 'AGUA', 'PRODUTO', '002', 3.50, 100, 'S', 'S', '000', 18, 1.20, '22011000',
   NULL, 'UN', '5102', '01', 1.65, '01', 7.6),
  (21, '00021', 'COPO DESCARTAVEL', 'COPO', 'PRODUTO', '002', 0.50, 100, 'S', 'S', '000', 18, 0.10, '39241000',
   NULL, 'UN', '5102', '01', 1.65, '01', 7.6),
  (30, '00030', 'COMBO AGUA', 'COMBO', 'KIT', '002', 10.00, 100, 'S', 'S', '000', 18, 3.70, '22011000',
   NULL, 'UN', '5102', '01', 1.65, '01', 7.6);
INSERT INTO produtos_insumos (codpro_composto, codpro_insumo, quantidade, itens_variavel) VALUES
  ('00030', '00020', 3, NULL), ('00030', '00021', 1, NULL);
INSERT INTO produto_cbarra (codproduto, cbarra, pcb_bl_principal) VALUES ('00020', '7891000100103', true);
INSERT INTO estoque VALUES (1, true), (2, true);
INSERT INTO saldo_estoque VALUES (10, 1, 100, 0), (20, 1, 100, 0), (21, 1, 100, 0), (30, 1, 100, 0),
                                 (20, 2, 50, 0);
INSERT INTO anp VALUES ('320102001', 'GASOLINA C COMUM');
INSERT INTO ibpt (ncm, aliqnac, aliqimp, aliqestadual, aliqmunicipal) VALUES
  ('27101259', 13.45, 15.2, 18, 0), ('22011000', 7.5, 9.1, 18, 1.5);
INSERT INTO tanques (codtan, idq, qtdeat) VALUES (1, 1, 10000);
INSERT INTO bombas (codbom, codpro, codtan, codpdv, bic_fl_ativo) VALUES ('01', '00010', 1, '005', 'S');
)SQL");
  // Acrescentar aside, 030 is the only acquirer with receipt kind "P", and its subprazoadm rows
  // give it the same two-period month as term 005.
  Adquirente(c, 1, "001", "C", "DIVERSOS", 30);
  Adquirente(c, 10, "010", "C", "VISA", 15);
  Adquirente(c, 20, "020", "D", "VISA", 1);
  Adquirente(c, 30, "030", "C", "ELO", 0, "P");
  c.Executar("INSERT INTO subprazoadm (codadm, sequen, vendasde, vendasate, vence, fator) VALUES "
             "('030', 1, '1', '15', '25', 0), ('030', 2, '16', '31', '10', 0)");

  const std::string csc = estacao::kCsc;
  const std::string ativacao = estacao::kCodigoAtivacao;
  // The POS's settings, each set through Configurar so a test may replace one later. The
  // non-fiscal printer writes to a file until PrepararServicoVendas points it at the fake printer.
  Configurar(c, "NFCE", "NFCE_USA_NFCE", "SIM");
  Configurar(c, "NFCE", "NFCE_SERIE", "1");
  Configurar(c, "NFCE", "NFCE_CSC_ID", "000001");
  Configurar(c, "NFCE", "NFCE_CSC_DESC", csc);
  Configurar(c, "NFCE", "NFCE_AMBIENTE", "2");
  Configurar(c, "SAT", "SAT_USA_SAT", "NAO");
  Configurar(c, "SAT", "SAT_CODIGO_ATIVACAO", ativacao);
  Configurar(c, "TEF", "TEF_TIPOTEF", "PAYGO");
  Configurar(c, "PDV", "PDV_UTILIZA_TEF", "NAO");
  Configurar(c, "NAO_FISCAL", "NAO_FISCAL_MODELO", "EPSON");
  Configurar(c, "NAO_FISCAL", "NAO_FISCAL_CAMINHO", "FILE:naofiscal.prn");
  Configurar(c, "NAO_FISCAL", "NAO_FISCAL_COLUNAS_FONTE_NORMAL", "48");
}

// Replaces rather than adds. The key's old row is deleted first, matched on POS 005 and the key
// alone, whatever its group. Values are quoted by Literal.
void Configurar(TConexao& c, const std::string& grupo, const std::string& chave, const std::string& valor) {
  RemoverConfiguracao(c, chave);
  c.Executar("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao, valor_padrao) VALUES "
             "('005', " + c.Literal(grupo) + ", " + c.Literal(chave) + ", " + c.Literal(valor) + ", NULL)");
}

void RemoverConfiguracao(TConexao& c, const std::string& chave) {
  c.Executar("DELETE FROM configpista WHERE codpdv = '005' AND chave_configuracao = " + c.Literal(chave));
}

// A fueling of the seeded product 00010 on kBico, with its total computed here: 20 l at 6.00 gives
// 120.00. The time field holds the offset of 04:10 from Dia() with its defaults. Both totalizers
// hold the same fixed reading.
TAbastecimento NovoAbastecimento(double litros, double preco) {
  TAbastecimento a;
  a.abt_cd_bico = kBico;
  a.pro_ds_referencia = "00010";
  a.abt_vl_volume_abastecido = litros;
  a.abt_vl_preco_unitario = preco;
  a.abt_vl_preco_cadastro = preco;
  a.abt_vl_abastecimento = litros * preco;
  a.abt_dt_abastecimento.dias = Dia();
  a.abt_tm_abastecimento.dias = Dia(4, 10) - Dia();
  a.abt_vl_encerrante_final = 12345.678;
  a.abt_vl_encerrante_automacao = 12345.678;
  return a;
}

// Makes the seeded company an issuer for the fake authority. Product references become 'WEB' plus
// the code, so '00010' gives 'WEB00010'. The company carries the client certificate as base64, its
// password and the CSRT hash. parametros_sefaz is created here without IF NOT EXISTS, so this runs
// once per database.
void EmitenteDaSefazFalsa(TConexao& c, const std::string& csrt) {
  c.Executar("UPDATE produtos SET pro_ds_referencia = 'WEB' || codpro");
  c.ExecutarComParametros(
      "UPDATE empresa SET unn_tx_certificado = $1, UNN_DS_NFE_PIN = $2, unn_cd_csrt = 1, unn_ds_hash_csrt = $3",
      {CodificarBase64(LerBytes(PkiSefaz().clientePfx)), PkiSefaz().senha, csrt});
  c.Executar("CREATE TABLE parametros_sefaz (psf_ds_uf varchar(2), psf_bl_producao boolean, psf_bl_nfce_sincrono "
             "boolean, psf_bl_nfe_sincrono boolean, psf_cd_id_csrt integer, psf_ds_hash_csrt text)");
  c.Executar("INSERT INTO parametros_sefaz VALUES ('SP', false, true, true, 1, " + c.Literal(csrt) + ")");
}

// Lays out <raiz>/Conf as the sales service reads it. PDVService.ini holds a technical-contact
// section and the NFC-e section with a 10-second deadline. The fake authority writes its endpoints
// file, and Ip.ini sets a cloud URL on a loopback port taken from PortaLivre.
void ArquivosServicoVendas(const std::filesystem::path& raiz, const SefazFalsa& sefaz) {
  const std::filesystem::path conf = raiz / "Conf";
  std::filesystem::create_directories(conf);
  GravarArquivo(conf / "PDVService.ini",
                "[RESPONSAVEL_TECNICO]\r\nCNPJ=98.765.432/0001-98\r\nCONTATO=SUPORTE FISCAL\r\n"
                "EMAIL=fiscal@teste.invalid\r\nTELEFONE=(11) 4004-1234\r\n\r\n" + SecaoNfce(10));
  sefaz.GravarEnderecos(conf / "NfceEnderecos.ini");
  GravarArquivo(conf / "Ip.ini", "[SERVIDOR]\r\nURL_NUVEM=http://127.0.0.1:" + std::to_string(PortaLivre()) + "/\r\n");
}

// The schema is cleared from the server settings. The service gets it instead through the
// search_path that AmbienteServicoVendas puts in PGOPTIONS, so both must be given the same schema.
std::string TextoIniServicoVendas(TParametrosConexao banco, const std::string& token, int prazoEnvio) {
  banco.esquema.clear();
  return TextoIniServidor(banco, token) + "CHAVE_INTEGRIDADE=" + kChaveIntegridade + "\r\n\r\n" +
         SecaoNfce(prazoEnvio);
}

// The name is unique within the process and across concurrent test processes: prefix, pid, "x" and
// a counter shared by all calls. For example, prefix "svc", pid 4242, third call gives
// "svc4242x3". With its default options copy_file fails if the target name already exists.
std::string CopiarServicoVendas(const std::filesystem::path& bin, const std::string& prefixo) {
  static std::atomic<int> sequencia{0};
  const std::string nome = prefixo + std::to_string(::getpid()) + "x" + std::to_string(++sequencia);
  std::filesystem::create_directories(bin / "Conf");
  std::filesystem::copy_file(ExecutavelServidor(), bin / nome);
  return nome;
}

// The order matters. The preset table and the sistema_registro overlay come first, then the issuer
// data and the files. The printer setting comes last and replaces the file path PrepararBanco set.
void PrepararServicoVendas(TConexao& c, const std::filesystem::path& raiz, const std::string& csrt,
                           const SefazFalsa& sefaz, const ImpressoraTcpFalsa& impressora) {
  CriarTabelas(c, {&DescricaoDe<TPresetIdentificado>()});
  c.Executar(OverlayDe("sistema_registro"));
  EmitenteDaSefazFalsa(c, csrt);
  // The service reads its own settings file beside it; an issuer run in this process reads the
  // station's.
  ArquivosServicoVendas(raiz, sefaz);
  Configurar(c, "NAO_FISCAL", "NAO_FISCAL_CAMINHO", impressora.Porta());
}

// The fake printer's status answers: the same byte for keys 1, 2 and 4.
std::map<int, unsigned char> ImpressoraPronta() { return {{1, 0x12}, {2, 0x12}, {4, 0x12}}; }

// Beside the copy made by CopiarServicoVendas, under the copy's name.
std::filesystem::path ArquivoIniServicoVendas(const std::filesystem::path& bin, const std::string& nome) {
  return bin / "Conf" / (nome + ".ini");
}

// With an empty schema, PGOPTIONS is left out and the server's default search path applies.
// Otherwise the schema is searched before public.
std::vector<std::string> AmbienteServicoVendas(const std::filesystem::path& raiz, const std::string& esquema) {
  std::vector<std::string> ambiente{"MIRTELO_ROOT=" + raiz.string(), "TZ=America/Sao_Paulo"};
  if (!esquema.empty()) ambiente.push_back("PGOPTIONS=-c search_path=" + esquema + ",public");
  return ambiente;
}

// The service listens on loopback only.
std::vector<std::string> ArgumentosServicoVendas(int porta) {
  return {"--porta=" + std::to_string(porta), "--endereco=127.0.0.1"};
}

// One line per row, columns joined by "|" and NULL written as "null": a row (7, NULL) gives
// "7|null" and a newline. No rows give the empty string, which is how RegrasVioladas tells that a
// rule holds.
std::string Linhas(TConexao& c, const std::string& sql) {
  const TResultado r = c.Executar(sql);
  std::string texto;
  for (int i = 0; i < r.Linhas(); ++i) {
    for (int j = 0; j < r.Colunas(); ++j) texto += (j ? "|" : "") + (r.Nulo(i, j) ? "null" : std::string(r.Texto(i, j)));
    texto += "\n";
  }
  return texto;
}

// Returns SQL text, not a result. `abastecimento` is a table alias in the caller's query, used
// both for its controle and as the whole row passed to to_json. The row's JSON, with nulls
// stripped and the integrity key appended, must hash to the md5 stored in cripto for that fueling,
// so changing any sealed column breaks the match.
std::string CondicaoSeloConfere(const std::string& abastecimento) {
  return "EXISTS (SELECT 1 FROM cripto c WHERE c.cri_id_registro = " + abastecimento + ".controle AND c.cri_ds_md5 = "
         "md5(CAST(json_strip_nulls(to_json(" + abastecimento + ")) AS text) || '" + std::string(kChaveIntegridade) +
         "'))";
}

// Each rule is a query whose rows are its violations. Rules that return rows are reported, in the
// order listed, with their rows' text; an empty result means every rule holds.
std::vector<RegraViolada> RegrasVioladas(TConexao& c) {
  // The tail of a FROM clause, correlated on the staged-sale alias v. The whole-sale rule appends
  // type filters to it.
  const std::string transacoes = "venda_mobile_transacao t WHERE t.vmc_cd_venda_mobile = v.vmo_cd_venda_mobile";
  const std::string naoEnviada = kNfceNaoEnviada;
  // In the whole-sale rule, card receivables are counted against transaction types 1 and 2, and
  // note receivables against type 6.
  const std::vector<std::pair<const char*, std::string>> regras = {
      // A sale is whole: its staged sale generated, every staged item an item and every staged
      // payment a payment line, each card and each note a receivable, the totals the sale's, its
      // address and its one NFC-e row, whose number is the sale's coupon.
      {"venda inteira",
       "SELECT p.codi FROM pedido p LEFT JOIN venda_mobile v ON v.vmo_cd_venda_referencia::text = p.codi "
       "WHERE v.vmo_cd_venda_mobile IS NULL OR NOT v.vmo_bl_venda_gerada OR v.vmo_fl_situacao <> 'C' "
       "OR v.vmo_vl_venda <> p.valortotal "
       "OR (SELECT count(*) FROM itemped i WHERE i.pedido = p.codi) <> "
       "   (SELECT count(*) FROM venda_mobile_item m WHERE m.vmi_cd_venda_mobile = v.vmo_cd_venda_mobile) "
       "OR (SELECT coalesce(sum(i.valitem), 0) FROM itemped i WHERE i.pedido = p.codi) <> p.valortotal "
       "OR (SELECT count(*) FROM formaspagrecebida f WHERE f.pedido = p.codi) <> (SELECT count(*) FROM " +
           transacoes + ") "
       "OR (SELECT coalesce(sum(f.valor), 0) FROM formaspagrecebida f WHERE f.pedido = p.codi) <> p.valortotal "
       "OR (SELECT count(*) FROM cartes c WHERE c.docu = p.codi) <> (SELECT count(*) FROM " + transacoes +
           " AND t.vmc_cd_tipo_transacao IN (1, 2)) "
       "OR (SELECT count(*) FROM financeiro f WHERE f.docu = p.codi) <> (SELECT count(*) FROM " + transacoes +
           " AND t.vmc_cd_tipo_transacao = 6) "
       "OR (SELECT count(*) FROM pedido_endereco d WHERE d.pee_ds_pedido = p.codi) <> 1 "
       "OR (SELECT count(*) FROM nfce n WHERE n.nfc_cd_pedido = p.codi) <> 1 "
       "OR p.cupom IS DISTINCT FROM (SELECT n.nfc_cd_nota::text FROM nfce n WHERE n.nfc_cd_pedido = p.codi LIMIT 1)"},
      // Nothing of a sale that did not commit: no staged row, item or payment without its sale,
      // no receivable, payment line, address or NFC-e row without it.
      {"encenada sem venda",
       "SELECT 'venda_mobile ' || v.vmo_cd_venda_mobile FROM venda_mobile v WHERE NOT EXISTS "
       "(SELECT 1 FROM pedido p WHERE p.codi = v.vmo_cd_venda_referencia::text) "
       "UNION ALL SELECT 'item ' || m.vmi_cd_venda_mobile FROM venda_mobile_item m WHERE NOT EXISTS "
       "(SELECT 1 FROM venda_mobile v WHERE v.vmo_cd_venda_mobile = m.vmi_cd_venda_mobile) "
       "UNION ALL SELECT 'pagamento ' || t.vmc_cd_venda_mobile FROM venda_mobile_transacao t WHERE NOT EXISTS "
       "(SELECT 1 FROM venda_mobile v WHERE v.vmo_cd_venda_mobile = t.vmc_cd_venda_mobile)"},
      {"linhas sem venda",
       "SELECT 'itemped ' || i.pedido FROM itemped i WHERE NOT EXISTS (SELECT 1 FROM pedido p WHERE p.codi = i.pedido) "
       "UNION ALL SELECT 'formaspagrecebida ' || f.pedido FROM formaspagrecebida f WHERE NOT EXISTS "
       "(SELECT 1 FROM pedido p WHERE p.codi = f.pedido) "
       "UNION ALL SELECT 'cartes ' || c.docu FROM cartes c WHERE NOT EXISTS (SELECT 1 FROM pedido p WHERE p.codi = c.docu) "
       "UNION ALL SELECT 'financeiro ' || f.docu FROM financeiro f WHERE NOT EXISTS "
       "(SELECT 1 FROM pedido p WHERE p.codi = f.docu) "
       "UNION ALL SELECT 'pedido_endereco ' || d.pee_ds_pedido FROM pedido_endereco d WHERE NOT EXISTS "
       "(SELECT 1 FROM pedido p WHERE p.codi = d.pee_ds_pedido) "
       "UNION ALL SELECT 'nfce ' || n.nfc_cd_pedido FROM nfce n WHERE NOT EXISTS "
       "(SELECT 1 FROM pedido p WHERE p.codi = n.nfc_cd_pedido)"},
      // A fueling is claimed, marked sold and tied to a sale only together with the item of a
      // committed sale that took it, and that item names it once.
      {"abastecimento sem sua venda",
       "SELECT a.controle || ' ' || coalesce(a.tipo, '-') || ' ' || coalesce(a.imprimiu, '-') || ' ' || "
       "coalesce(a.docu, '-') FROM abastecimentos a "
       "WHERE (a.tipo IS NOT NULL OR a.imprimiu IS NOT NULL OR a.docu IS NOT NULL) AND NOT (trim(a.tipo) = '5' "
       "AND a.imprimiu = 'S' AND (SELECT count(*) FROM itemped i JOIN pedido p ON p.codi = i.pedido "
       "WHERE i.idabast = a.controle AND p.codi = trim(a.docu)) = 1) "
       "UNION ALL SELECT 'item ' || i.pedido || ' ' || i.idabast FROM itemped i JOIN abastecimentos a ON "
       "a.controle = i.idabast WHERE a.imprimiu IS DISTINCT FROM 'S' OR trim(a.docu) IS DISTINCT FROM i.pedido"},
      // Every sold fueling's row as its seal was made for it: selling changes none of its sealed
      // columns.
      {"selo do abastecimento vendido",
       "SELECT a.controle FROM abastecimentos a WHERE EXISTS (SELECT 1 FROM itemped i WHERE i.idabast = a.controle) "
       "AND NOT " + CondicaoSeloConfere("a")},
      // The stock moved by the committed sales' items only, in the POS's location and in the
      // product's own total (100 of each at the start).
      {"estoque",
       "SELECT 'saldo ' || s.sle_cd_produto || ' ' || s.sle_vl_estoque FROM saldo_estoque s WHERE s.sle_cd_estoque = 1 "
       "AND s.sle_vl_estoque + coalesce((SELECT sum(i.quant) FROM itemped i JOIN produtos p ON p.codpro = i.codpec "
       "WHERE p.idq = s.sle_cd_produto), 0) <> 100 "
       "UNION ALL SELECT 'produto ' || p.idq || ' ' || p.qtdeat FROM produtos p WHERE p.qtdeat + "
       "coalesce((SELECT sum(i.quant) FROM itemped i WHERE i.codpec = p.codpro), 0) <> 100"},
      // No number of a series used twice, and none missing from 1 (the series' start here) to its
      // last: a rolled-back sale gives its number back, and a number that stays spent keeps its
      // row, whose status says why.
      {"numero repetido",
       "SELECT nfc_cd_serie || '/' || nfc_cd_nota FROM nfce GROUP BY nfc_cd_serie, nfc_cd_nota HAVING count(*) > 1"},
      {"numero perdido",
       "SELECT s.serie || '/' || g.n FROM (SELECT nfc_cd_serie AS serie, max(nfc_cd_nota) AS ultimo FROM nfce "
       "GROUP BY nfc_cd_serie) s CROSS JOIN LATERAL generate_series(1, s.ultimo) g(n) WHERE NOT EXISTS "
       "(SELECT 1 FROM nfce n WHERE n.nfc_cd_serie = s.serie AND n.nfc_cd_nota = g.n)"},
      // Each row in a state the station resolves: authorised with its protocol and the
      // authority's document; or still to be sent (picked up by the automatic send): "N" with
      // nothing of the document yet or with the signed document of its number stored before the
      // send, or "O" with its signed offline document (a send past its deadline under load).
      {"estado da nfce",
       "SELECT n.nfc_cd_nota || ' ' || coalesce(n.nfc_fl_status, '-') || ' ' || left(coalesce(n.nfc_ds_chave, '-'), 44) "
       "FROM nfce n WHERE NOT coalesce("
       "(n.nfc_fl_status = 'A' AND length(n.nfc_ds_chave) = 44 AND substr(n.nfc_ds_chave, 26, 9)::integer = "
       "n.nfc_cd_nota AND n.nfc_ds_xml LIKE '<nfeProc%' AND n.nfc_ds_protocolo ~ '^[0-9]{15}$') "
       "OR (n.nfc_fl_status = 'N' AND coalesce(n.nfc_cd_tentativas_envio, 0) <= 10 AND ("
       "   (n.nfc_ds_chave = '" + naoEnviada + "' AND n.nfc_ds_xml = '" + naoEnviada + "') "
       "   OR (length(n.nfc_ds_chave) = 44 AND substr(n.nfc_ds_chave, 26, 9)::integer = n.nfc_cd_nota "
       "       AND n.nfc_ds_xml LIKE '%<Signature%' AND n.nfc_ds_xml LIKE '%' || n.nfc_ds_chave || '%'))) "
       "OR (n.nfc_fl_status = 'O' AND coalesce(n.nfc_cd_tentativas_envio, 0) <= 10 AND length(n.nfc_ds_chave) = 44 "
       "   AND substr(n.nfc_ds_chave, 35, 1) = '9' AND substr(n.nfc_ds_chave, 26, 9)::integer = n.nfc_cd_nota "
       "   AND n.nfc_ds_xml LIKE '%<Signature%' AND n.nfc_ds_xml LIKE '%' || n.nfc_ds_chave || '%'), false)"},
  };
  std::vector<RegraViolada> violadas;
  for (const auto& [nome, sql] : regras) {
    std::string linhas = Linhas(c, sql);
    if (!linhas.empty()) violadas.push_back({nome, std::move(linhas)});
  }
  return violadas;
}

// Registers a networked CBC06 controller on the two loopback ports and binds pump 01 to it with
// comma code '2E', RegistroCbc's default. It also adds employee 7 carrying `tag`. setval to 41
// makes the next preset id 42. Returns the id that incluir assigned.
int32_t ConcentradorDoPreset(TConexao& c, int portaPrincipal, int portaAuxiliar, const std::string& tag) {
  TConcentrador concentrador;
  concentrador.con_fl_usa_rede = "S";
  concentrador.con_ds_protocolo = "IDENTFID2";
  concentrador.con_ds_modelo = "CBC06";
  concentrador.con_ds_ip = "127.0.0.1";
  concentrador.con_cd_porta_tcp = portaPrincipal;
  concentrador.con_cd_porta_tcp_aux = portaAuxiliar;
  EXPECT_TRUE(TConcentradorDao(c).incluir(concentrador));
  c.Executar("UPDATE bombas SET idq = 5, codcb = '0A', bic_ds_cod_virgula = '2E', bic_cd_concentrador = " +
             std::to_string(concentrador.con_cd_concentrador) + " WHERE codbom = '01'");
  c.Executar("INSERT INTO funcionarios (idq, matr, nome, cartaoidentfid) VALUES (7, '00007', 'CARLA', " +
             c.Literal(tag) + ")");
  c.Executar("SELECT setval('preset_identificado_pri_cd_preset_seq', 41)");
  return concentrador.con_cd_concentrador;
}

// The checksum is computed over the body only, and the result is wrapped in parentheses: the frame
// ConcentradorSimulado reads as one CBC request. `frentista` puts "0S" or "1N" after the id.
std::string QuadroPreset(const std::string& id, bool frentista, const std::string& valor) {
  return "(" + equipamento::AdicionaChecksum("?F0AP" + id + (frentista ? "0S" : "1N") + valor + "99V00000") + ")";
}

}  // namespace estacao

double TesteEstacao::DiaDaEstacao(int hora, int minuto, int segundo) { return estacao::Dia(hora, minuto, segundo); }

// Given to the transport settings in SetUp as the folder where file output lands.
std::filesystem::path TesteEstacao::PastaImpressao() const { return raiz_.caminho() / "impressao"; }

// If the base fixture skips, nothing here runs and preparado_ stays false, so TearDown restores
// nothing. The transport settings are saved before any change. preparado_ is set before the later
// steps, so a throw in one of them still gets the restore.
void TesteEstacao::SetUp() {
  TesteEntidadeComBanco::SetUp();
  if (IsSkipped()) return;
  RegistrarEntidadesForecourt();
  RegistrarEntidadesVendas();
  transportesAntes_ = plataforma::ConfiguracaoTransportesAtual();
  DefinirChaveIntegridade(std::string(estacao::kChaveIntegridade));
  preparado_ = true;
  std::filesystem::create_directories(PastaImpressao());
  plataforma::ConfiguracaoTransportes transportes = transportesAntes_;
  transportes.pastaArquivos = PastaImpressao();
  plataforma::DefinirConfiguracaoTransportes(transportes);
  GravarArquivo(raiz_.caminho() / "Conf" / "Pdv.ini", estacao::kPdvIni);

  estacao::PrepararBanco(Banco());
}

// Restores this fixture's settings before the base TearDown runs.
void TesteEstacao::TearDown() {
  if (preparado_) {
    DefinirChaveIntegridade(std::nullopt);
    plataforma::DefinirConfiguracaoTransportes(transportesAntes_);
  }
  TesteEntidadeComBanco::TearDown();
}

// "null" stands both for no rows and for a NULL first column.
std::string TesteEstacao::Campo(const std::string& sql) {
  const TResultado r = Banco().Executar(sql);
  return r.Linhas() == 0 || r.Nulo(0, 0) ? "null" : std::string(r.Texto(0, 0));
}

std::string TesteEstacao::Linhas(const std::string& sql) { return estacao::Linhas(Banco(), sql); }

void TesteEstacao::Configurar(const std::string& grupo, const std::string& chave, const std::string& valor) {
  estacao::Configurar(Banco(), grupo, chave, valor);
}

void TesteEstacao::RemoverConfiguracao(const std::string& chave) { estacao::RemoverConfiguracao(Banco(), chave); }

// Returns the id that incluir filled in. A failed insert is reported through EXPECT_TRUE, and the
// test goes on.
int32_t TesteEstacao::Abastecimento(double litros, double preco) {
  TAbastecimento a = estacao::NovoAbastecimento(litros, preco);
  TAbastecimentoDao dao(Banco());
  EXPECT_TRUE(dao.incluir(a));
  return a.abt_cd_abastecimento;
}

// The same fueling, attributed to employee "0001" with controller register `registro`.
int32_t TesteEstacao::AbastecimentoDoVendedor(double litros, double preco, int32_t registro) {
  TAbastecimento a = estacao::NovoAbastecimento(litros, preco);
  a.abt_cd_funcionario = "0001";
  a.abt_cd_reg_automacao = registro;
  TAbastecimentoDao dao(Banco());
  EXPECT_TRUE(dao.incluir(a));
  return a.abt_cd_abastecimento;
}

// PostgreSQL prints a true boolean as "t"; a missing row gives "null" and so false.
bool TesteEstacao::SeloConfere(int32_t abastecimento) {
  const std::string id = std::to_string(abastecimento);
  return Campo("SELECT " + estacao::CondicaoSeloConfere("a") + " FROM abastecimentos a WHERE a.controle = " + id) == "t";
}

// The header is inserted first so its generated id can tie the items and payments to it. Its value
// is the sum of quantity × unit − discount + surcharge: 20 × 6.00 and 2 × 3.50 with no adjustments
// give 127.00. Each item's vmi_vl_item stays gross. Situation "C" and generated true are what the
// whole-sale rule demands.
TVendaMobile TesteEstacao::Encenar(const std::vector<estacao::ItemEncenado>& itens,
                                  const std::vector<estacao::PagamentoEncenado>& pagamentos, const std::string& cliente,
                                  const std::string& prazo) {
  TVendaMobile v;
  v.vmo_cd_funcionario = estacao::kVendedor;
  for (const estacao::ItemEncenado& i : itens) v.vmo_vl_venda += i.quantidade * i.unitario - i.desconto + i.acrescimo;
  v.vmo_ds_placa = "ABC1D23";
  v.vmo_cd_km = 12345;
  v.vmo_dt_venda.dias = DiaDaEstacao();
  v.vmo_ts_evento.dias = DiaDaEstacao(10, 29);
  v.vmo_cd_caixa = estacao::kCaixa;
  v.vmo_fl_situacao = "C";
  v.vmo_cd_pdv = estacao::kPdv;
  v.vmo_bl_venda_gerada = true;
  v.vmo_ds_cliente_referencia = cliente;
  v.vmo_ds_prazo = prazo;
  EXPECT_TRUE(TVendaMobileDao(Banco()).incluir(v));
  // Item sequence numbers run 1, 2, … in the order the items are given.
  int32_t sequencia = 0;
  for (const estacao::ItemEncenado& i : itens) {
    TVendaMobileItem item;
    item.vmi_cd_venda_mobile = v.vmo_cd_venda_mobile;
    item.vmi_cd_sequencia = ++sequencia;
    item.vmi_cd_produto = i.produto;
    item.vmi_vl_quantidade = i.quantidade;
    item.vmi_vl_unitario = i.unitario;
    item.vmi_vl_item = i.quantidade * i.unitario;
    item.vmi_vl_desconto = i.desconto;
    item.vmi_vl_acrescimo = i.acrescimo;
    item.vmi_cd_abastecimento = i.abastecimento;
    EXPECT_TRUE(TVendaMobileItemDao(Banco()).incluir(item));
  }
  // Each payment is approved and carries fixed card texts and flag 1. Only instalments, type,
  // NSUs, value and vmc_fl_tipo come from the caller.
  for (const estacao::PagamentoEncenado& p : pagamentos) {
    TVendaMobileTransacao t;
    t.vmc_cd_venda_mobile = v.vmo_cd_venda_mobile;
    t.vmc_cd_parcela = p.parcelas;
    t.vmc_cd_tipo_transacao = p.tipo;
    t.vmc_fl_status = t.vmc_fl_status_operadora = "S";
    t.vmc_cd_bandeira = 1;
    t.vmc_tx_cupom_cliente = t.vmc_tx_cupom_reduzido = t.vmc_tx_cupom_estabelecimento = "VISA";
    t.vmc_tx_retorno_operadora = t.vmc_tx_menssagem = t.vmc_tx_cartao = t.vmc_tx_bandeira = "VISA";
    t.vmc_ts_transacao.dias = DiaDaEstacao(10, 28, 15);
    t.vmc_cd_nsu = p.nsu;
    t.vmc_cd_nsu_autorizadora = p.nsuAutorizadora;
    t.vmc_vl_transacao = p.valor;
    t.vmc_fl_tipo = p.flTipo;
    t.vmc_bl_gerada_api = true;
    EXPECT_TRUE(TVendaMobileTransacaoDao(Banco()).incluir(t));
  }
  return v;
}

}  // namespace vorzo::teste
