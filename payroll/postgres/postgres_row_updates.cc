// The rows of an update sent together: WriteSession::QueueUpdate and what it needs
// (postgres_write_session.h).
#include <algorithm>

#include "payroll/postgres/postgres_results.h"
#include "payroll/postgres/postgres_write_session.h"

namespace tolvs::payroll::postgres {
namespace {

// Rows sent together run inside this savepoint, so that after their failure they can be run again one by one.
constexpr std::string_view kSavepoint = "SAVEPOINT tolvs_rows";
constexpr std::string_view kRelease = "RELEASE SAVEPOINT tolvs_rows";
constexpr const char* kBackToSavepoint = "ROLLBACK TO SAVEPOINT tolvs_rows";

std::string Lower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

// The rows-together statement for `count` rows: `head`, the rows' parameters each cast to its column's type
// without length or precision (the type the one-row statement infers for it; the column's own length and
// precision still apply when the value is stored), then `tail`. The types are the catalog's names.
std::string Together(const std::string& head, const std::string& tail, const std::vector<std::string>& types,
                     std::size_t count) {
  std::string sql = head;
  std::size_t n = 0;
  for (std::size_t row = 0; row < count; ++row) {
    sql += row == 0 ? "(" : ", (";
    for (std::size_t i = 0; i < types.size(); ++i)
      sql += (i ? ", $" : "$") + std::to_string(++n) + "::" + types[i];
    sql += ")";
  }
  return sql + tail;
}

}  // namespace

Status WriteSession::QueueUpdate(const RowUpdate& update, const std::vector<Value>& params,
                                 const std::string& context) {
  return QueueRow(update, params, context, nullptr);
}

Status WriteSession::QueueColumnsUpdate(const RowUpdate& update, const std::vector<Value>& params,
                                        const std::vector<std::string>& contexts) {
  if (update.set.size() == 1) return QueueRow(update, params, contexts.front(), nullptr);
  std::string whole;
  for (const std::string& c : contexts) whole += (whole.empty() ? "" : "; ") + c;
  return QueueRow(update, params, whole, &contexts);
}

Status WriteSession::QueueRow(const RowUpdate& update, const std::vector<Value>& params,
                              const std::string& context, const std::vector<std::string>* column_contexts) {
  if (copying_) ReadCopy(false);
  if (!failure_.ok()) return Outcome();
  // Rows queued for a copy into the same table are written first.
  SendHeldCopies(update.table);
  UpdateForm* form = nullptr;
  TOLVS_RETURN_IF_ERROR(FormOf(update, context, &form));
  if (column_contexts != nullptr && form->columns.empty()) {
    for (std::size_t i = 0; i < update.set.size(); ++i) {
      const std::string* name = nullptr;
      TOLVS_RETURN_IF_ERROR(Prepared(OneColumnUpdate(update, i), (*column_contexts)[i], &name));
      form->columns.push_back(*name);
    }
  }
  if (form->types.size() != params.size()) {
    SendRows();
    if (column_contexts != nullptr) {
      SendColumns(*form, params, column_contexts->data());
    } else {
      SendOrHold(form->single, params, context, nullptr);
    }
    return Outcome();
  }
  std::string key;
  for (std::size_t i = update.set.size(); i < params.size(); ++i) {
    key += params[i].is_null() ? 'N' : 'V';
    key += params[i].AsText();
    key += '\0';
  }
  if (queued_rows_ != nullptr &&
      (queued_rows_->form != form || queued_rows_->column_contexts.empty() != (column_contexts == nullptr) ||
       std::find(queued_rows_->keys.begin(), queued_rows_->keys.end(), key) != queued_rows_->keys.end()))
    SendRows();
  if (queued_rows_ == nullptr) {
    queued_rows_ = std::make_shared<Rows>();
    queued_rows_->form = form;
  }
  queued_rows_->params.insert(queued_rows_->params.end(), params.begin(), params.end());
  queued_rows_->contexts.push_back(context);
  queued_rows_->keys.push_back(std::move(key));
  if (column_contexts != nullptr)
    queued_rows_->column_contexts.insert(queued_rows_->column_contexts.end(), column_contexts->begin(),
                                         column_contexts->end());
  if (queued_rows_->contexts.size() == kRowsTogether) SendRows();
  return Outcome();
}

void WriteSession::SendColumns(const UpdateForm& form, const std::vector<Value>& row,
                               const std::string* contexts) {
  const std::size_t set = form.columns.size();
  std::vector<Value> one;
  for (std::size_t c = 0; c < set; ++c) {
    one.assign(1, row[c]);
    one.insert(one.end(), row.begin() + static_cast<std::ptrdiff_t>(set), row.end());
    SendOrHold(form.columns[c], one, contexts[c], nullptr);
  }
}

Status WriteSession::FormOf(const RowUpdate& update, const std::string& context, UpdateForm** form) {
  auto found = updates_.find(update.sql);
  if (found == updates_.end()) {
    UpdateForm f;
    const std::string* single = nullptr;
    TOLVS_RETURN_IF_ERROR(Prepared(update.sql, context, &single));
    f.single = *single;
    PGconn* conn = nullptr;
    TOLVS_RETURN_IF_ERROR(Idle(&conn));
    // Each column's type without its length or precision, as the server names it.
    const char* table = update.table.c_str();
    PGresult* r = PQexecParams(conn,
                               "SELECT a.attname, format_type(a.atttypid, NULL) FROM pg_attribute a WHERE "
                               "a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped",
                               1, nullptr, &table, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      Fail(Failure(context, MessageOf(r, conn)));
      PQclear(r);
      return failure_;
    }
    std::map<std::string, std::string> types;
    for (int i = 0; i < PQntuples(r); ++i) types[PQgetvalue(r, i, 0)] = PQgetvalue(r, i, 1);
    PQclear(r);
    std::string set;
    std::string names;
    std::string where;
    std::size_t n = 0;
    for (const std::vector<std::string>* columns : {&update.set, &update.key}) {
      for (const std::string& column : *columns) {
        const auto type = types.find(Lower(column));
        if (type == types.end()) {
          f.types.clear();
          break;
        }
        f.types.push_back(type->second);
        const std::string alias = "c" + std::to_string(++n);
        names += (names.empty() ? "" : ", ") + alias;
        if (columns == &update.set) {
          set += (set.empty() ? "" : ", ") + column + " = v." + alias;
        } else {
          where += (where.empty() ? "" : " AND ") + update.table + "." + column + " = v." + alias;
        }
      }
    }
    if (f.types.size() != update.set.size() + update.key.size()) f.types.clear();
    f.head = "UPDATE " + update.table + " SET " + set + " FROM (VALUES ";
    f.tail = ") AS v (" + names + ") WHERE " + where;
    found = updates_.emplace(update.sql, std::move(f)).first;
  }
  *form = &found->second;
  return Status::Ok();
}

void WriteSession::SendRows() {
  if (queued_rows_ == nullptr) return;
  const std::shared_ptr<const Rows> rows = std::move(queued_rows_);
  queued_rows_ = nullptr;
  UpdateForm& form = *rows->form;
  const std::size_t count = rows->contexts.size();
  const std::size_t width = rows->params.size() / count;
  const std::string* together = nullptr;
  const std::string* savepoint = nullptr;
  const std::string* release = nullptr;
  const bool by_column = !rows->column_contexts.empty();
  // Rows named column by column go as the rows-together statement even alone, so that a failure is run
  // again column by column.
  if (count > 1 || by_column) {
    // The statement for this count of rows is made and prepared once.
    const std::string*& prepared = form.together[count];
    if (prepared == nullptr &&
        !Prepared(Together(form.head, form.tail, form.types, count), "", &prepared).ok())
      prepared = nullptr;
    if (prepared != nullptr && Prepared(kSavepoint, "", &savepoint).ok() &&
        Prepared(kRelease, "", &release).ok())
      together = prepared;
  }
  if (together == nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<Value> row(rows->params.begin() + static_cast<std::ptrdiff_t>(i * width),
                                   rows->params.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
      if (by_column) {
        SendColumns(form, row, &rows->column_contexts[i * form.columns.size()]);
      } else {
        SendOrHold(form.single, row, rows->contexts[i], nullptr);
      }
    }
    return;
  }
  SendOrHold(*savepoint, {}, rows->contexts.front(), nullptr);
  SendOrHold(*together, rows->params, rows->contexts.front(), rows);
  SendOrHold(*release, {}, rows->contexts.front(), nullptr);
}

Status WriteSession::Outcome() {
  if (failed_rows_ == nullptr) return failure_;
  const std::shared_ptr<const Rows> rows = std::move(failed_rows_);
  failed_rows_ = nullptr;
  held_.clear();  // behind the failure, they would not have run
  queued_rows_ = nullptr;
  Drain();
  PGresult* r = PQexec(conn_, kBackToSavepoint);
  const bool back = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  const std::size_t width = rows->params.size() / rows->contexts.size();
  // Runs one statement; false, with the failure, when the server refuses it.
  const auto run = [&](const std::string& name, const std::vector<Value>& params,
                       const std::string& context) {
    const ParamTexts texts(params);
    PGresult* result =
        PQexecPrepared(conn_, name.c_str(), texts.count(), texts.values(), nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) failure_ = Failure(context, MessageOf(result, conn_)).OfEarlierWrite();
    PQclear(result);
    return ok;
  };
  const std::size_t set = rows->form->columns.size();
  std::vector<Value> one;
  for (std::size_t i = 0; back && i < rows->contexts.size(); ++i) {
    const std::vector<Value> row(rows->params.begin() + static_cast<std::ptrdiff_t>(i * width),
                                 rows->params.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
    if (rows->column_contexts.empty()) {
      if (!run(rows->form->single, row, rows->contexts[i])) break;
      continue;
    }
    // Column by column, so that the failure names the value refused (a check of two columns that neither
    // fails alone keeps the failure of the rows together).
    bool ok = true;
    for (std::size_t c = 0; ok && c < set; ++c) {
      one.assign(1, row[c]);
      one.insert(one.end(), row.begin() + static_cast<std::ptrdiff_t>(set), row.end());
      ok = run(rows->form->columns[c], one, rows->column_contexts[i * set + c]);
    }
    if (!ok) break;
  }
  return failure_;
}

}  // namespace tolvs::payroll::postgres
