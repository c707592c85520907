#pragma once
// The document model of one NFC-e (model 65, layout 4.00): the groups and tags of the published
// layout, filled by the builder and written by TEscritorNfce. Amounts, quantities and rates are
// Currency (4 decimals); the writer gives each tag its layout's decimals. Texts are held as built;
// the writer applies the layout's text rule. An empty optional text or an unset optional group is
// left out of the XML.
//
// The groups an NFC-e never carries (places of pick-up and delivery, carrier, billing, purchase,
// sugar cane, downloaders, referenced documents, vehicles, medicines, weapons, IPI, II, PIS-ST,
// COFINS-ST, the ICMS partition) are in the model so that the business-rule check can see them
// when a caller sets them; the builder leaves them empty and the writer does not write them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "framework/ValorExato.hpp"

namespace vorzo::fiscal {

struct TIdeNfce {
  int cUF = 0;
  std::int64_t codigoNumerico = 0;  // the row's code; cNF is derived from it (CodigoNumericoNfe)
  std::string natOp = "VENDA";
  int mod = 65;
  int serie = 0;
  std::int64_t nNF = 0;
  TDateTime dhEmi;
  TDateTime dhSaiEnt;  // model 55 only: model 65 never writes it
  int tpNF = 1;
  int idDest = 1;
  int cMunFG = 0;
  int tpImp = 4;
  int tpEmis = 1;
  int tpAmb = 2;
  int finNFe = 1;
  int indFinal = 1;
  int indPres = 1;
  std::optional<int> indIntermed = 0;
  int procEmi = 0;
  std::string verProc;
  TDateTime dhCont;   // with tpEmis other than 1
  std::string xJust;  // with tpEmis other than 1
};

struct TEndereco {
  std::string xLgr, nro, xCpl, xBairro;
  int cMun = 0;
  std::string xMun, UF;
  std::int64_t CEP = 0;  // 0 leaves it out where the layout allows
  int cPais = 1058;
  std::string xPais = "BRASIL";
  std::string fone;
};

struct TEmitNfce {
  std::string CNPJ, xNome, xFant;
  TEndereco enderEmit;
  std::string IE, IEST, IM, CNAE;
  int CRT = 3;
};

struct TDestNfce {
  std::string CNPJ, CPF, idEstrangeiro;  // one of them
  std::string xNome;
  std::optional<TEndereco> enderDest;
  int indIEDest = 9;
  std::string IE, ISUF, IM, email;
};

struct TEncerrante {
  int nBico = 0;
  int nBomba = 0;  // 0 leaves it out
  int nTanque = 0;
  Currency vEncIni, vEncFin;
};

struct TOrigComb {
  int indImport = 0;
  int cUFOrig = 0;
  Currency pOrig;
};

struct TComb {
  std::int64_t cProdANP = 0;
  std::string descANP;
  std::optional<Currency> pGLP, pGNn, pGNi, vPart;
  std::optional<Currency> qTemp;
  std::string UFCons;
  std::optional<TEncerrante> encerrante;
  std::optional<Currency> pBio;
  std::vector<TOrigComb> origComb;
};

struct TVeicProd {
  std::string tpOp, chassi, cCor, xCor;
};

struct TMed {
  std::string cProdANVISA;
  Currency vPMC;
};

struct TArma {
  int tpArma = 0;
  std::string nSerie, nCano, descr;
};

struct TProdNfce {
  std::string cProd, cEAN = "SEM GTIN", xProd, NCM, CEST, cBenef, EXTIPI, CFOP, uCom;
  Currency qCom, vUnCom, vProd;
  std::string cEANTrib = "SEM GTIN", uTrib;
  Currency qTrib, vUnTrib;
  // A taxable unit other than the unit sold: vProd / qTrib unrounded, written with the ten decimals
  // the layout allows, so that qTrib x vUnTrib stays within a cent of vProd however large qTrib is
  // (vUnTrib above holds it to four decimals, for whatever reads the document).
  std::optional<ValorExato> vUnTribExato;
  Currency vFrete, vSeg, vDesc, vOutro;  // 0 leaves them out
  int indTot = 1;
  std::optional<TComb> comb;
  std::optional<TVeicProd> veicProd;
  std::vector<TMed> med;
  std::vector<TArma> arma;
  std::string nRECOPI;
};

struct TIcmsPartilha {
  Currency pBCOp;
  std::string UFST;
};

// One ICMS group: CST (normal regime) or CSOSN (Simples Nacional) chooses which of the fields are
// written, as the layout lays the groups out.
struct TIcms {
  int orig = 0;
  std::string CST;    // "00", "20", "40", "41", "50", "60", "61", "90"
  std::string CSOSN;  // "101", "102", "103", "300", "400", "500", "900"
  int modBC = 3;
  Currency vBC, pRedBC, pICMS, vICMS;
  Currency vBCFCP, pFCP, vFCP;
  int modBCST = 4;
  Currency pMVAST, pRedBCST, vBCST, pICMSST, vICMSST;
  Currency vBCFCPST, pFCPST, vFCPST;
  Currency vICMSDeson;
  int motDesICMS = 0;
  Currency vBCSTRet, pST, vICMSSubstituto, vICMSSTRet;
  Currency vBCFCPSTRet, pFCPSTRet, vFCPSTRet;
  Currency pRedBCEfet, vBCEfet, pICMSEfet, vICMSEfet;
  Currency qBCMonoRet, adRemICMSRet, vICMSMonoRet;
  Currency pCredSN, vCredICMSSN;
  std::optional<TIcmsPartilha> partilha;  // ICMSPart (CST 10 or 90 between states)
};

struct TIssqn {
  Currency vBC, vAliq, vISSQN;
  int cMunFG = 0;
  std::string cListServ;
  int indISS = 1;
  std::string cServico;
  int cMun = 0;
  int cPais = 1058;
  int indIncentivo = 2;
};

// PIS or COFINS: the CST chooses Aliq (01, 02), Qtde (03), NT (04 to 09) or Outr (49 to 99).
struct TPisCofins {
  std::string CST;
  Currency vBC, p, v;  // base, rate, value
  Currency qBCProd, vAliqProd;
};

struct TIpi {
  std::string cEnq, CST;
  Currency vBC, pIPI, qUnid, vUnid, vIPI;
};

struct TImpostoImportacao {
  Currency vBC, vDespAdu, vII, vIOF;
};

// A rate reduction of IBS or CBS: the reduction and the rate it leaves.
struct TReducaoAliquota {
  Currency pRedAliq, pAliqEfet;
};

// The regular IBS and CBS of an item (gIBSCBS): one base, the state's and the municipality's IBS
// and the CBS, each with its rate, its optional reduction and its amount.
struct TIbsCbsRegular {
  Currency vBC;
  Currency pIBSUF, vIBSUF;
  std::optional<TReducaoAliquota> gRedUF;
  Currency pIBSMun, vIBSMun;
  std::optional<TReducaoAliquota> gRedMun;
  Currency vIBS;
  Currency pCBS, vCBS;
  std::optional<TReducaoAliquota> gRedCBS;
};

// IBS and CBS retained earlier in the monophase chain (gIBSCBSMono/gMonoRet), with the item's
// monophase totals the group requires.
struct TIbsCbsMonofasicaRetida {
  Currency qBCMonoRet, adRemIBSRet, vIBSMonoRet, adRemCBSRet, vCBSMonoRet;
  Currency vTotIBSMonoItem, vTotCBSMonoItem;
};

// The item's IBSCBS group: its CST and classification, then the regular or the monophase group.
struct TIbsCbs {
  std::string CST, cClassTrib;
  std::optional<TIbsCbsRegular> gIBSCBS;
  std::optional<TIbsCbsMonofasicaRetida> gIBSCBSMono;
};

struct TImpostoNfce {
  Currency vTotTrib;
  std::optional<TIcms> ICMS;    // goods
  std::optional<TIssqn> ISSQN;  // services
  TPisCofins PIS, COFINS;
  std::optional<TIpi> IPI;
  std::optional<TImpostoImportacao> II;
  std::optional<TPisCofins> PISST, COFINSST;  // CST unused
  std::optional<TIbsCbs> IBSCBS;
};

struct TDetNfce {
  int nItem = 0;
  TProdNfce prod;
  TImpostoNfce imposto;
  std::string infAdProd;
  std::optional<Currency> vItem;  // the item's share of the document's total
};

struct TIcmsTot {
  Currency vBC, vICMS, vICMSDeson, vFCP, vBCST, vST, vFCPST, vFCPSTRet;
  Currency qBCMonoRet, vICMSMonoRet;  // written when above 0
  Currency vProd, vFrete, vSeg, vDesc, vII, vIPI, vIPIDevol, vPIS, vCOFINS, vOutro, vNF, vTotTrib;
};

struct TIssqnTot {
  Currency vServ, vBC, vISS, vPIS, vCOFINS;
  TDate dCompet;
};

struct TRetTrib {
  Currency vRetPIS, vRetCOFINS, vRetCSLL, vBCIRRF, vIRRF, vBCRetPrev, vRetPrev;
};

// The document's IBS and CBS totals (IBSCBSTot). The deferred, returned and presumed-credit
// amounts are there for the layout, which asks for them; no item of this system carries them.
struct TIbsCbsTot {
  Currency vBCIBSCBS;
  Currency vDifUF, vDevTribUF, vIBSUF;
  Currency vDifMun, vDevTribMun, vIBSMun;
  Currency vIBS, vCredPresIBS, vCredPresCondSusIBS;
  Currency vDifCBS, vDevTribCBS, vCBS, vCredPresCBS, vCredPresCondSusCBS;
  bool monofasia = false;  // gMono: some item is monophase
  Currency vIBSMono, vCBSMono, vIBSMonoReten, vCBSMonoReten, vIBSMonoRet, vCBSMonoRet;
};

struct TTotalNfce {
  TIcmsTot ICMSTot;
  std::optional<TIssqnTot> ISSQNtot;
  std::optional<TRetTrib> retTrib;  // written when one of its values is above 0
  std::optional<TIbsCbsTot> IBSCBSTot;
  std::optional<Currency> vNFTot;
};

struct TCartaoPag {
  int tpIntegra = 2;
  std::string CNPJ, tBand, cAut, CNPJReceb, idTermPag;
};

struct TDetPag {
  std::optional<int> indPag;
  std::string tPag;  // "01", "03", "17", "99", ...
  std::string xPag;
  Currency vPag;
  std::optional<TCartaoPag> card;
};

struct TPagNfce {
  std::vector<TDetPag> detPag;
  Currency vTroco;  // 0 leaves it out
};

struct TInfRespTec {
  std::string CNPJ, xContato, email, fone;
  int idCSRT = 0;         // 0 leaves idCSRT and hashCSRT out
  std::string chaveCsrt;  // the CSRT key itself: only its hash with the access key is written
};

struct TInfNFeSupl {
  std::string qrCode, urlChave;
};

// Place of pick-up (retirada) or delivery (entrega).
struct TLocalNfe {
  std::string CNPJ, CPF, xNome, xLgr, nro, xCpl, xBairro;
  int cMun = 0;
  std::string xMun, UF;
};

struct TTransportadora {
  std::string CNPJ, CPF, xNome, IE, xEnder, xMun, UF;
};

struct TRetTransp {
  Currency vServ, vBCRet, pICMSRet, vICMSRet;
  std::string CFOP;
  int cMunFG = 0;
};

struct TVeiculoNfe {
  std::string placa, UF, RNTC;
};

struct TTranspNfe {
  std::optional<TTransportadora> transporta;
  std::optional<TRetTransp> retTransp;
  std::optional<TVeiculoNfe> veicTransp;
  std::vector<TVeiculoNfe> reboque;
  std::string vagao, balsa;
};

struct TFatura {
  std::string nFat;
  Currency vOrig, vDesc, vLiq;
};

struct TDuplicata {
  std::string nDup;
  TDate dVenc;
  Currency vDup;
};

struct TCobrNfe {
  std::optional<TFatura> fat;
  std::vector<TDuplicata> dup;
};

struct TCompraNfe {
  std::string xNEmp, xPed, xCont;
};

struct TCanaNfe {
  std::string safra, ref;
  Currency qTotMes, qTotAnt, qTotGer, vFor, vTotDed, vLiqFor;
};

// A document authorised to download the XML (CNPJ or CPF).
struct TAutXml {
  std::string CNPJ, CPF;
};

// A referenced model 1/1A note.
struct TRefNF {
  int cUF = 0;
  std::string AAMM, CNPJ;
  int mod = 1, serie = 0;
  std::int64_t nNF = 0;
};

// A referenced document: an NF-e/NFC-e by its key, or a paper note.
struct TNfRef {
  std::string refNFe;
  std::optional<TRefNF> refNF;
};

struct TDocumentoNfce {
  TIdeNfce ide;
  TEmitNfce emit;
  std::optional<TDestNfce> dest;
  std::vector<TDetNfce> det;
  TTotalNfce total;
  int modFrete = 9;
  TPagNfce pag;
  std::string infAdFisco, infCpl;
  std::optional<TInfRespTec> infRespTec;
  std::optional<TInfNFeSupl> infNFeSupl;  // filled by the component after signing
  std::string versao = "4.00";            // the layout version of infNFe
  std::vector<TNfRef> NFref;
  std::optional<TLocalNfe> retirada, entrega;
  std::vector<TAutXml> autXML;
  TTranspNfe transp;
  std::optional<TCobrNfe> cobr;
  std::optional<TCompraNfe> compra;
  std::optional<TCanaNfe> cana;
};

}  // namespace vorzo::fiscal
