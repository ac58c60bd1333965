// The run's real servers as scripts/test (scripts/lib/servers.sh) hands them to the end-to-end files.

/** The PostgreSQL server: host, port, user, password and database. */
export const testPostgres = {
  host: process.env.OSTREL_PG_HOST,
  port: Number(process.env.OSTREL_PG_PORT),
  user: process.env.OSTREL_PG_USER,
  password: process.env.OSTREL_PG_PASSWORD,
  database: process.env.OSTREL_PG_DATABASE,
}

/** The MariaDB server: host, port, user, password and database. */
export const testMariadb = {
  host: process.env.OSTREL_MYSQL_HOST,
  port: Number(process.env.OSTREL_MYSQL_PORT),
  user: process.env.OSTREL_MYSQL_USER,
  password: process.env.OSTREL_MYSQL_PASSWORD,
  database: process.env.OSTREL_MYSQL_DATABASE,
}
