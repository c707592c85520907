#include <gtest/gtest.h>

#include <string>

#include "framework/DataHora.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/ApoioImpressao.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "sales/fiscal/MensagensNfe.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {
namespace {

class LeituraNfceTest : public teste::ImpressaoNfceTest {};

TEST_F(LeituraNfceTest, UmNfeProcDevolveODocumentoEOProtocolo) {
  TDocumentoNfce original = teste::DocumentoExemplo();
  const TComponenteNfce c = Assinado(original);
  const std::string proc = teste::NfeProc(c);

  const TNfceLida lida = LerNfceArmazenada(proc);

  EXPECT_EQ(lida.xml, proc);
  EXPECT_EQ(lida.chave, c.Chave());
  EXPECT_EQ(lida.digestValue, c.DigestValue());
  ASSERT_TRUE(lida.protocolo);
  EXPECT_EQ(lida.protocolo->nProt, "135260000012345");
  EXPECT_EQ(lida.protocolo->cStat, 100);
  EXPECT_EQ(lida.protocolo->xMotivo, "Autorizado o uso da NF-e");
  EXPECT_EQ(lida.protocolo->digVal, c.DigestValue());
  EXPECT_EQ(FormatarDataHoraBr(lida.protocolo->dhRecbto.dias), "14/03/2026 10:21:07");

  const TDocumentoNfce& d = lida.documento;
  EXPECT_EQ(d.ide.nNF, original.ide.nNF);
  EXPECT_EQ(d.ide.serie, original.ide.serie);
  EXPECT_EQ(d.ide.tpEmis, original.ide.tpEmis);
  EXPECT_EQ(FormatarDataHoraBr(d.ide.dhEmi.dias), FormatarDataHoraBr(original.ide.dhEmi.dias));
  EXPECT_EQ(d.emit.CNPJ, "12345678000195");
  EXPECT_EQ(d.emit.xFant, original.emit.xFant);
  EXPECT_EQ(d.emit.enderEmit.xLgr, original.emit.enderEmit.xLgr);
  EXPECT_EQ(d.emit.enderEmit.fone, "1133334444");
  ASSERT_TRUE(d.dest);
  EXPECT_EQ(d.dest->CPF, "12345678909");
  ASSERT_EQ(d.det.size(), original.det.size());
  for (std::size_t i = 0; i < d.det.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.det[i].nItem, original.det[i].nItem);
    EXPECT_EQ(d.det[i].prod.cProd, original.det[i].prod.cProd);
    // The first item carries the homologation text in place of its name.
    EXPECT_EQ(d.det[i].prod.xProd, i == 0 ? kTextoHomologacaoProduto : original.det[i].prod.xProd);
    EXPECT_EQ(d.det[i].prod.qCom, original.det[i].prod.qCom);
    EXPECT_EQ(d.det[i].prod.vUnCom, original.det[i].prod.vUnCom);
    EXPECT_EQ(d.det[i].prod.vProd, original.det[i].prod.vProd);
    EXPECT_EQ(d.det[i].prod.vDesc, original.det[i].prod.vDesc);
  }
  EXPECT_EQ(d.total.ICMSTot.vNF, original.total.ICMSTot.vNF);
  EXPECT_EQ(d.total.ICMSTot.vDesc, original.total.ICMSTot.vDesc);
  ASSERT_EQ(d.pag.detPag.size(), 2u);
  EXPECT_EQ(d.pag.detPag[1].tPag, "03");
  ASSERT_TRUE(d.pag.detPag[1].card);
  EXPECT_EQ(d.pag.detPag[1].card->tBand, "02");
  EXPECT_EQ(d.pag.detPag[1].card->cAut, "123456");
  EXPECT_EQ(d.infCpl, "Linha um  ;Linha dois;");
  ASSERT_TRUE(d.infNFeSupl);
  EXPECT_EQ(d.infNFeSupl->qrCode, c.CalcularQrCode());
}

TEST_F(LeituraNfceTest, UmNfeSemProtocoloEhLidoComoEstaGravado) {
  TDocumentoNfce original = teste::DocumentoExemplo();
  original.ide.tpEmis = 9;
  original.ide.dhCont = original.ide.dhEmi;
  original.ide.xJust = "SEM COMUNICACAO COM A SEFAZ AUTORIZADORA";
  original.versao = "3.10";  // an older layout's document keeps its version
  const TComponenteNfce c = Assinado(original);

  const TNfceLida lida = LerNfceArmazenada(c.Xml());

  EXPECT_FALSE(lida.protocolo);
  EXPECT_EQ(lida.xml, c.Xml());
  EXPECT_EQ(lida.documento.ide.tpEmis, 9);
  EXPECT_EQ(lida.documento.ide.xJust, original.ide.xJust);
  EXPECT_EQ(lida.documento.versao, "3.10");
  EXPECT_EQ(lida.digestValue, c.DigestValue());
}

std::string Trocado(std::string texto, const std::string& de, const std::string& para) {
  const std::size_t i = texto.find(de);
  EXPECT_NE(i, std::string::npos) << de;
  if (i != std::string::npos) texto.replace(i, de.size(), para);
  return texto;
}

// Another document of the same station: a key other than the one read.
std::string OutroNfe(const TComponenteNfce& c) {
  std::string outro = NfeDoXml(c.Xml());
  const std::size_t id = outro.find("Id=\"NFe") + 8;
  outro.replace(id + 25, 9, "000009999");
  return outro;
}

TEST_F(LeituraNfceTest, TextoQueNaoEhDocumentoFalhaComMensagemClara) {
  const TComponenteNfce c = Assinado(teste::DocumentoExemplo());
  std::string outraChave = teste::NfeProc(c);
  outraChave.replace(outraChave.find("<chNFe>") + 7, 2, "99");
  std::string nfeSemChave = c.Xml();
  nfeSemChave.replace(nfeSemChave.find("Id=\"NFe") + 4, 3, "XYZ");
  std::string valorRuim = c.Xml();
  const auto vnf = valorRuim.find("<vNF>") + 5;
  valorRuim.replace(vnf, valorRuim.find("</vNF>") - vnf, "12,50");
  const struct {
    std::string texto, trecho;
  } casos[] = {
      {"NÃO ENVIADA", "não é XML (NÃO ENVIADA)"},
      {"", "não é XML"},
      {"<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>", "retEnviNFe não é NFe nem nfeProc"},
      {"<NFe><infNFe/></NFe>", "não é NFe nem nfeProc"},  // outside the NF-e namespace
      {"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe", "XML malformado"},
      {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><NFe>&e;</NFe>", "DOCTYPE"},
      {outraChave, "o protocolo é da chave 99"},
      {nfeSemChave, "sem a chave de acesso"},
      {valorRuim, "valor de vNF ilegível (12,50)"},
      {Trocado(c.Xml(), "<CRT>3</CRT>", "<CRT>4294967299</CRT>"), "valor de CRT ilegível (4294967299)"},
      {Trocado(c.Xml(), "<cMun>", "<cMun>99999999999"), "valor de cMun ilegível"},
      {Trocado(c.Xml(), "nItem=\"1\"", "nItem=\"99999999999999999999\""), "valor de nItem ilegível"},
      {Trocado(c.Xml(), "nItem=\"1\"", "nItem=\"1.5\""), "valor de nItem ilegível"},
      {Trocado(teste::NfeProc(c), "<cStat>100</cStat>", "<cStat>4294967396</cStat>"), "valor de cStat ilegível"},
      // What a resend keeps is cut from the text: nothing in it may hold another document.
      {Trocado(teste::NfeProc(c), "<protNFe", "<!--" + OutroNfe(c) + "--><protNFe"), "comentário, CDATA"},
      {Trocado(c.Xml(), "<infCpl>", "<infCpl><![CDATA[x]]>"), "comentário, CDATA"},
      {"<?xml version=\"1.0\"?><!--" + OutroNfe(c) + "-->" + teste::NfeProc(c), "comentário, CDATA"},
      {Trocado(c.Xml(), "<infAdic>", "<infAdic><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>"),
       "mais de um elemento NFe"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.texto.substr(0, 60));
    try {
      LerNfceArmazenada(caso.texto);
      ADD_FAILURE() << "lido sem erro";
    } catch (const ErroFiscal& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("Documento fiscal inválido: ", 0), 0u) << m;
      EXPECT_NE(m.find(caso.trecho), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace vorzo::fiscal
