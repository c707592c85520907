#pragma once
// The tax authorities' addresses per state and environment: the QR-code and consultation
// addresses printed on the receipt and the web services. They are data, in one INI file (see the
// README): section "<UF>-PRODUCAO" or "<UF>-HOMOLOGACAO", one key per service; a section may name
// the authority that serves the state with AUTORIZADOR=<name>, whose section "<name>-<environment>"
// then gives the services the state's own section does not. No address is built in: a missing
// entry fails, naming the state, the environment and the service.
//
// The file's name (DefinirArquivoEnderecosNfce, tests) and the file as last read are process-wide,
// under one lock: any thread may look an address up, and the file is read again when it changes.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorzo::fiscal {

enum class ServicoNfce {
  QrCode,             // QRCODE
  UrlChave,           // URLCHAVE (consultation by key, printed and written in urlChave)
  Autorizacao,        // AUTORIZACAO
  RetAutorizacao,     // RETAUTORIZACAO
  ConsultaProtocolo,  // CONSULTAPROTOCOLO
  StatusServico,      // STATUSSERVICO
  RecepcaoEvento,     // EVENTO
  Inutilizacao,       // INUTILIZACAO
};

std::string NomeServicoNfce(ServicoNfce servico);

// C:\Mirtelo\Conf\NfceEnderecos.ini under the station root, unless set (tests use their own file;
// an empty path goes back to the station's).
std::filesystem::path ArquivoEnderecosNfce();
void DefinirArquivoEnderecosNfce(const std::filesystem::path& arquivo);

// tpAmb 1 production, 2 homologation. Raises ErroFiscal when the file or the entry is missing.
std::string EnderecoNfce(std::string_view uf, int tpAmb, ServicoNfce servico);

}  // namespace vorzo::fiscal
