#pragma once
// The station tables for tests and the local run, generated from the entity descriptions so that
// a mapping and its table never drift apart. In production the tables belong to the POS program;
// the server does not create them.
//
// Each table gets one column per mapped property (Integer integer, Int64 bigint, Real / Double /
// Extended double precision, Currency numeric(18,4), String / Char varchar, Boolean boolean,
// TDate date, TTime time, TDateTime timestamp, Bytes and blob fields bytea, enumerations integer),
// its key columns as PRIMARY KEY, and the sequence that a GeneratedQry of the form
// nextval('name') draws from. What a mapping cannot say (columns outside every mapping, other
// column types, UNIQUE constraints that foreign keys need) stands in the table's overlay,
// db/overlay/<table>.sql, run after every table exists; its foreign keys stand in
// db/overlay/<table>.fk.sql, run after every overlay, so the keys they reference exist.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Entidade.hpp"

namespace vorzo {

class TConexao;

// The db/ folder of the source tree; the environment variable VORZO_DB_DIR or DefinirPastaDb
// (tests) points elsewhere. An empty path puts the default back.
std::filesystem::path PastaDb();
void DefinirPastaDb(std::filesystem::path pasta);

// The column type of a declared type; empty for the kinds that never become columns.
std::string TipoSqlDe(TipoDeclarado tipo);
// The sequence of nextval('name') in the GeneratedQry; empty when there is none.
std::string SequenciaDe(const TDescricaoEntidade& descricao);
// The overlay of a table (its file's text), or its foreign-key overlay; empty when it has none.
std::string OverlayDe(std::string_view tabela, bool chavesEstrangeiras = false);

// CREATE SEQUENCE (when the entity draws from one), CREATE TABLE and the table's overlays.
std::string GerarCreateTable(const TDescricaoEntidade& descricao);
// Every sequence and table first (entities that share a table give it the union of their
// columns, the first entity's key), then every overlay, then every foreign-key overlay.
std::string GerarDdl(const std::vector<const TDescricaoEntidade*>& descricoes);
// GerarDdl, then the overlays of db/overlay whose table no description maps (tables kept as
// plain DDL, such as configpista), each after the mapped ones, in file-name order: the whole
// station schema for the local run.
std::string GerarDdlEstacao(const std::vector<const TDescricaoEntidade*>& descricoes);
// Runs GerarDdl on the connection, in one transaction.
void CriarTabelas(TConexao& conexao, const std::vector<const TDescricaoEntidade*>& descricoes);

}  // namespace vorzo
